// The pieces of the download step that need no network: the second hash,
// file hashing, build number texts, the cache directory and the closed
// staging and install steps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "tests/support/Files.h"
#include "tests/support/PipeWait.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"
#include "update/install/ArchiveDownload.h"
#include "update/install/ArchiveVerification.h"
#include "update/install/InstallPath.h"
#include "update/install/StagingDirectory.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;

// NIST FIPS 180-4 example: SHA-256("abc").
constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The archive passes only if it is the very file whose identity was recorded at creation and its
// whole content hashes to the manifest's digest. Matching bytes alone are not enough.
TEST(SecondHashTest, MatchesOnlyTheManifestsDigestOfTheWholeFile) {
  test::TempDir dir;
  // One byte past a whole read: the last short piece must count.
  std::string digest = test::writeRandomFile(dir / "image.dmg", 1'048'576 + 1);
  // Same size as the image but different random bytes, so the refusal is a digest mismatch rather
  // than unreadable.
  test::writeRandomFile(dir / "other.dmg", 1'048'576 + 1);
  // The same bytes in another file, and a link to the image.
  fs::copy_file(dir / "image.dmg", dir / "copy.dmg");
  fs::create_symlink(dir / "image.dmg", dir / "link.dmg");
  // A release whose manifest carries the image's digest, so only the file checks can fail it.
  auto update = test::verifiedRelease(std::string(build::updateOrigin) + "/i.dmg", digest);
  ASSERT_TRUE(update);

  // lstat does not follow links, so a link's identity is the link's own. That is why the link case
  // cannot borrow the image's identity.
  auto identity = [](const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return platform::FileIdentity::of(info);
  };
  struct Case {
    const char* name;
    fs::path file;
    // The file whose identity was recorded when it was created.
    fs::path created;
    std::optional<UpdateTrust::Failure> failure;
  };
  // For the absent file and the link, the recorded identity is the image's. The file at the
  // checked path either does not exist or is not that object.
  const Case cases[] = {
      {"the image", dir / "image.dmg", dir / "image.dmg", std::nullopt},
      {"other bytes", dir / "other.dmg", dir / "other.dmg", UpdateTrust::Failure::digestMismatch},
      {"no such file", dir / "absent.dmg", dir / "image.dmg",
       UpdateTrust::Failure::archiveUnreadable},
      {"a directory", dir.path(), dir.path(), UpdateTrust::Failure::archiveUnreadable},
      // Right bytes, wrong file: the hash would vouch for something nobody
      // checked.
      {"a link to the image", dir / "link.dmg", dir / "image.dmg",
       UpdateTrust::Failure::archiveUnreadable},
      {"another file with the same bytes", dir / "copy.dmg", dir / "image.dmg",
       UpdateTrust::Failure::archiveUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = UpdateTrust::verifyArchive(c.file, *update, identity(c.created));
    if (!c.failure) {
      EXPECT_TRUE(verified);
      continue;
    }
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), *c.failure);
  }
}

// Makes 32 directories. Each must sit directly in base, match the name pattern, be a real
// directory with mode exactly 0700, and differ from the others.
TEST(StagingDirectoryTest, EightRandomLettersOrDigitsInAPrivateNewDirectory) {
  test::TempDir base;
  std::set<std::string> names;
  std::set<std::string> firstTwo;
  for (int i = 0; i < 32; ++i) {
    auto directory = createStagingDirectory(base.path());
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->parent_path(), base.path());
    std::string name = directory->filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("vexilo-update-[A-Za-z0-9]{8}"))) << name;
    struct stat info {};
    ASSERT_EQ(::lstat(directory->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Masking with 07777 drops the file-type bits, so only permission, setuid, setgid and sticky
    // bits are compared.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    names.insert(name);
    // Collects the first two random characters of each name to show that they vary too.
    firstTwo.insert(name.substr(std::string("vexilo-update-").size(), 2));
  }
  EXPECT_EQ(names.size(), 32u);
  // All eight characters are drawn: with only the last six random (as
  // mkdtemp makes them) every name would begin with the same two.
  EXPECT_GT(firstTwo.size(), 1u);
}

// A regular file as the parent, and a parent that does not exist, must both give nullopt rather
// than a directory somewhere else.
TEST(StagingDirectoryTest, NoDirectoryWhereNoneCanBeMade) {
  test::TempDir base;
  std::ofstream(base / "file") << "not a directory";
  EXPECT_EQ(createStagingDirectory(base / "file"), std::nullopt);
  EXPECT_EQ(createStagingDirectory(base / "absent"), std::nullopt);
}

// Download folders that earlier runs left behind: only a directory of this
// user's, named as downloads name theirs, unchanged for a day and holding
// nothing but its image goes. Everything else stays as it was.
TEST(StaleStagingTest, OnlyOldDownloadFoldersOfOurOwnGo) {
  test::TempDir base;
  test::TempDir outside;
  const auto now = std::chrono::system_clock::now();
  // One minute past the stale age on one side and one minute short of it on the other, so the
  // cases sit on both sides of the cutoff.
  const auto dayAndMinute = now - staleStagingAge - std::chrono::minutes(1);
  const auto almostDay = now - staleStagingAge + std::chrono::minutes(1);
  // Sets access and modification time to the same second. AT_SYMLINK_NOFOLLOW stamps a link
  // itself, not what it points to, which the link cases need.
  auto setTime = [](const fs::path& path, std::chrono::system_clock::time_point when) {
    const timespec stamp{std::chrono::system_clock::to_time_t(when), 0};
    const timespec both[2] = {stamp, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // A folder with the given entries (an image of a few bytes for
  // "image.dmg"), all made `when`, the folder last.
  auto folder = [&](const std::string& name, const std::vector<std::string>& entries,
                    std::chrono::system_clock::time_point when) {
    // Mode 0700 matches what createStagingDirectory makes, so the mode alone does not keep a
    // folder.
    fs::create_directory(base / name);
    ::chmod((base / name).c_str(), 0700);
    for (const auto& entry : entries) {
      std::ofstream(base / name / entry, std::ios::binary) << "image bytes";
      setTime(base / name / entry, when);
    }
    // The folder is stamped after its entries, because creating them changed its modification
    // time.
    setTime(base / name, when);
  };
  struct Case {
    const char* name;
    std::string entry;
    std::function<void()> make;
    bool removed;
  };
  // A file outside base. A link in a case points at it, and it must survive unchanged.
  std::ofstream(outside / "theirs", std::ios::binary) << "not ours";
  // Two further cases need root. Without it they are not added and the remaining cases still run.
  const bool root = ::geteuid() == 0;
  std::vector<Case> cases = {
      {"old with its image", "vexilo-update-Ab3dE6gH",
       [&] { folder("vexilo-update-Ab3dE6gH", {"image.dmg"}, dayAndMinute); }, true},
      {"old and empty", "vexilo-update-00000000",
       [&] { folder("vexilo-update-00000000", {}, dayAndMinute); }, true},
      {"less than a day old", "vexilo-update-Fresh001",
       [&] { folder("vexilo-update-Fresh001", {"image.dmg"}, almostDay); }, false},
      {"old folder, image written since", "vexilo-update-Fresh002",
       [&] {
         folder("vexilo-update-Fresh002", {"image.dmg"}, dayAndMinute);
         // The folder is old but its image is newer than the cutoff, so the folder must stay.
         setTime(base / "vexilo-update-Fresh002/image.dmg", almostDay);
       },
       false},
      {"seven characters", "vexilo-update-Short01",
       [&] { folder("vexilo-update-Short01", {"image.dmg"}, dayAndMinute); }, false},
      {"nine characters", "vexilo-update-TooLong01",
       [&] { folder("vexilo-update-TooLong01", {"image.dmg"}, dayAndMinute); }, false},
      {"a character downloads never use", "vexilo-update-Dash-001",
       [&] { folder("vexilo-update-Dash-001", {"image.dmg"}, dayAndMinute); }, false},
      {"another prefix", "Vexilo-update-Capital1",
       [&] { folder("Vexilo-update-Capital1", {"image.dmg"}, dayAndMinute); }, false},
      {"something besides the image", "vexilo-update-Extra001",
       [&] {
         folder("vexilo-update-Extra001", {"image.dmg", "notes.txt"}, dayAndMinute);
       },
       false},
      {"another file alone", "vexilo-update-Other001",
       [&] { folder("vexilo-update-Other001", {"notes.txt"}, dayAndMinute); }, false},
      {"a folder named image.dmg", "vexilo-update-Folder01",
       [&] {
         // A directory named image.dmg is not an image. The folder is restamped afterwards because
         // mkdir inside it changed its time.
         folder("vexilo-update-Folder01", {}, dayAndMinute);
         fs::create_directory(base / "vexilo-update-Folder01/image.dmg");
         setTime(base / "vexilo-update-Folder01/image.dmg", dayAndMinute);
         setTime(base / "vexilo-update-Folder01", dayAndMinute);
       },
       false},
      {"the image a link out", "vexilo-update-ImgLink1",
       [&] {
         folder("vexilo-update-ImgLink1", {}, dayAndMinute);
         // A link named image.dmg pointing outside base. It must not count as the image, and its
         // target must not be removed.
         fs::create_symlink(outside / "theirs", base / "vexilo-update-ImgLink1/image.dmg");
         setTime(base / "vexilo-update-ImgLink1/image.dmg", dayAndMinute);
         setTime(base / "vexilo-update-ImgLink1", dayAndMinute);
       },
       false},
      {"a link to an old folder", "vexilo-update-DirLink1",
       [&] {
         fs::create_directory(outside / "old");
         std::ofstream(outside / "old/image.dmg") << "image bytes";
         setTime(outside / "old/image.dmg", dayAndMinute);
         setTime(outside / "old", dayAndMinute);
         // The entry in base is itself a link to a folder that would otherwise qualify. The walk
         // must not follow it, and the folder outside must keep its image.
         fs::create_symlink(outside / "old", base / "vexilo-update-DirLink1");
         setTime(base / "vexilo-update-DirLink1", dayAndMinute);
       },
       false},
      {"a file with a folder's name", "vexilo-update-AFile001",
       [&] {
         std::ofstream(base / "vexilo-update-AFile001") << "image bytes";
         setTime(base / "vexilo-update-AFile001", dayAndMinute);
       },
       false},
  };
  if (root) {
    // Only root can give a folder away; other runs check the rest.
    cases.push_back({"another user's", "vexilo-update-Nobody01",
                     [&] {
                       folder("vexilo-update-Nobody01", {"image.dmg"}, dayAndMinute);
                       // Hands the folder to another owner, which only root may do. A folder not
                       // owned by the running user must stay.
                       ASSERT_EQ(::lchown((base / "vexilo-update-Nobody01").c_str(), 65534, 65534),
                                 0);
                     },
                     false});
    cases.push_back(
        {"another user's image", "vexilo-update-Nobody02",
         [&] {
           // Here only the image has another owner. That alone keeps the whole folder.
           folder("vexilo-update-Nobody02", {"image.dmg"}, dayAndMinute);
           ASSERT_EQ(::lchown((base / "vexilo-update-Nobody02/image.dmg").c_str(), 65534, 65534),
                     0);
         },
         false});
  }
  // What each kept entry holds, to see that nothing in it changed.
  auto contents = [](const fs::path& path) {
    std::vector<std::string> listing;
    if (fs::is_directory(fs::symlink_status(path))) {
      listing = test::entriesOf(path);
    }
    return listing;
  };
  // Every case is made first, then snapshotted, then a single removal pass runs, so one call has
  // to sort out all of them at once.
  for (const auto& c : cases) {
    c.make();
  }
  std::map<std::string, std::vector<std::string>> before;
  for (const auto& c : cases) {
    before[c.entry] = contents(base / c.entry);
  }
  // The same instant that fixed the stamps is passed in, so the one-minute margins are exact.
  removeStaleStagingDirectories(base.path(), now);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status counts a link as present even when its target is gone, so a removed link
    // cannot pass as kept.
    const bool present = fs::exists(fs::symlink_status(base / c.entry));
    EXPECT_EQ(present, !c.removed);
    if (present) {
      EXPECT_EQ(contents(base / c.entry), before[c.entry]);
    }
  }
  // Neither link's target outside base may have been touched.
  EXPECT_EQ(test::readFile(outside / "theirs"), "not ours");
  EXPECT_EQ(test::entriesOf(outside / "old"), std::vector<std::string>{"image.dmg"});
}

// sha256Hex gives the lowercase hex digest of a regular file's whole contents, or nullopt.
TEST(FileHashTest, HashesWholeFilesAndNothingElse) {
  test::TempDir dir;
  std::ofstream(dir / "abc") << "abc";
  std::ofstream(dir / "empty");
  std::string big = test::writeRandomFile(dir / "big", 3 * 1'048'576);

  EXPECT_EQ(sha256Hex(dir / "abc"), kAbcDigest);
  // The well-known SHA-256 of empty input. An empty file must hash to it.
  EXPECT_EQ(sha256Hex(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Three million-odd random bytes, whose digest writeRandomFile returned when it wrote them.
  EXPECT_EQ(sha256Hex(dir / "big"), big);
  // Both an absent path and a directory give nullopt, not a digest.
  EXPECT_EQ(sha256Hex(dir / "absent"), std::nullopt);
  // A read error must not pass for the hash of an empty file.
  EXPECT_EQ(sha256Hex(dir.path()), std::nullopt);
}

// No writer ever comes to the pipe at the image's name: a reader that
// waited for one would wait forever.
TEST(PipeAtTheImageTest, RefusedWithoutWaitingForAWriter) {
  test::TempDir dir;
  const fs::path pipe = dir / "image.dmg";
  // A named pipe with no writer. Opening it for reading in blocking mode would wait for one.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The digest here is never reached. The expected refusal is archiveUnreadable, which comes from
  // the file's type, not a comparison.
  auto update =
      test::verifiedRelease(std::string(build::updateOrigin) + "/i.dmg", std::string(64, '0'));
  ASSERT_TRUE(update);
  // The pipe's own identity: only its type can refuse it.
  struct stat info {};
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  // The identity is the pipe's own, so the identity check passes and only its type can refuse it.
  const platform::FileIdentity identity = platform::FileIdentity::of(info);
  struct Case {
    const char* name;
    std::function<bool()> refuses;
  };
  const Case cases[] = {
      {"the release tool's image hash", [&] { return !sha256Hex(pipe); }},
      {"the second hash of a download",
       [&] {
         auto verified = UpdateTrust::verifyArchive(pipe, *update, identity);
         return !verified && verified.error() == UpdateTrust::Failure::archiveUnreadable;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool refused = false;
    // readerWaited reports whether the call blocked as a reader on the pipe. The call must not
    // block, and it must still refuse.
    EXPECT_FALSE(test::readerWaited(pipe, [&] { refused = c.refuses(); }));
    EXPECT_TRUE(refused);
  }
}

// Accepted only: an optional minus, then digits with no leading zero, within int64. "-0", a plus
// sign, spaces, decimals, trailing letters and INT64_MAX + 1 all give nullopt.
TEST(BuildNumberTextTest, OnlyCanonicalDecimalNamesABuild) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> build;
  };
  const Case cases[] = {
      {"36", 36},
      {"0", 0},
      {"-5", -5},
      {"9223372036854775807", INT64_MAX},
      {"036", std::nullopt},
      {"+36", std::nullopt},
      {"-0", std::nullopt},
      {"", std::nullopt},
      {" 36", std::nullopt},
      {"36 ", std::nullopt},
      {"3.6", std::nullopt},
      {"36a", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(canonicalBuildNumber(c.text), c.build);
  }
}

// XDG_CACHE_HOME is used only when it is absolute. A relative, empty or unset value falls back to
// HOME/.cache. Vexilo is appended either way.
TEST(CacheDirectoryTest, XdgCacheHomeWhenAbsoluteElseHomeCache) {
  test::TempDir home;
  test::TempDir cache;
  // HOME points at a temporary directory, so the fallback directory is created there and not in
  // the real home.
  ScopedEnvironment homeVariable("HOME", home.path().c_str());
  struct Case {
    const char* name;
    const char* xdgCacheHome;
    fs::path expected;
  };
  const Case cases[] = {
      {"absolute", cache.path().c_str(), cache / "Vexilo"},
      {"relative, which the rule ignores", "relative/cache", home / ".cache/Vexilo"},
      {"empty", "", home / ".cache/Vexilo"},
      {"unset", nullptr, home / ".cache/Vexilo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unset case passes nullptr to ScopedEnvironment. Each case restores the variable when its
    // scope ends.
    ScopedEnvironment xdg("XDG_CACHE_HOME", c.xdgCacheHome);
    EXPECT_EQ(updateCacheDirectory(), c.expected);
    // The directory must exist afterwards, so updateCacheDirectory also creates it.
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
}

TEST(ClosedStepsTest, InstallingRefusesAndTouchesNothing) {
  test::TempDir dir;
  fs::create_directory(dir / "Staged.app");
  fs::create_directory(dir / "Vexilo.app");
  // Installation is closed. The call must refuse with its fixed text and leave both directories as
  // they were, with nothing new beside them.
  auto installed = installStagedUpdate(dir / "Staged.app", dir / "Vexilo.app");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().description(),
            "установка: установка отключена до реализации безопасной проверки архива");
  EXPECT_EQ(test::entriesOf(dir.path()), (std::vector<std::string>{"Staged.app", "Vexilo.app"}));
}

TEST(ClosedStepsTest, StagingWithoutTrustedInputsSaysSo) {
  // This test program is no application bundle: it has no build number of
  // its own to trust, and the release carries no envelope.
  test::TempDir dir;
  std::ofstream(dir / "image.dmg") << "image";
  UpdateInfo release;
  release.version = "2.8.0";
  release.build = 37;
  // The test program's own main bundle, which has no trusted build number, so staging refuses
  // before reading the image.
  auto staged = stageUpdate(dir / "image.dmg", release, platform::mainBundle());
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().description(), "подготовка: нет доверенных данных установленной сборки");
  // The image is still there and unchanged after the refusal.
  EXPECT_EQ(test::readFile(dir / "image.dmg"), "image");
}

}  // namespace
}  // namespace vexilo
