// The pieces of the download step that need no network: the second hash,
// file hashing, build number texts, the cache directory and the closed
// staging and install steps.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>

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

TEST(SecondHashTest, MatchesOnlyTheManifestsDigestOfTheWholeFile) {
  test::TempDir dir;
  // One byte past a whole read: the last short piece must count.
  std::string digest = test::writeRandomFile(dir / "image.dmg", 1'048'576 + 1);
  test::writeRandomFile(dir / "other.dmg", 1'048'576 + 1);
  // The same bytes in another file, and a link to the image.
  fs::copy_file(dir / "image.dmg", dir / "copy.dmg");
  fs::create_symlink(dir / "image.dmg", dir / "link.dmg");
  auto update = test::verifiedRelease(std::string(build::updateOrigin) + "/i.dmg", digest);
  ASSERT_TRUE(update);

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
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    names.insert(name);
    firstTwo.insert(name.substr(std::string("vexilo-update-").size(), 2));
  }
  EXPECT_EQ(names.size(), 32u);
  // All eight characters are drawn: with only the last six random (as
  // mkdtemp makes them) every name would begin with the same two.
  EXPECT_GT(firstTwo.size(), 1u);
}

TEST(StagingDirectoryTest, NoDirectoryWhereNoneCanBeMade) {
  test::TempDir base;
  std::ofstream(base / "file") << "not a directory";
  EXPECT_EQ(createStagingDirectory(base / "file"), std::nullopt);
  EXPECT_EQ(createStagingDirectory(base / "absent"), std::nullopt);
}

TEST(FileHashTest, HashesWholeFilesAndNothingElse) {
  test::TempDir dir;
  std::ofstream(dir / "abc") << "abc";
  std::ofstream(dir / "empty");
  std::string big = test::writeRandomFile(dir / "big", 3 * 1'048'576);

  EXPECT_EQ(sha256Hex(dir / "abc"), kAbcDigest);
  EXPECT_EQ(sha256Hex(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex(dir / "big"), big);
  EXPECT_EQ(sha256Hex(dir / "absent"), std::nullopt);
  // A read error must not pass for the hash of an empty file.
  EXPECT_EQ(sha256Hex(dir.path()), std::nullopt);
}

// No writer ever comes to the pipe at the image's name: a reader that
// waited for one would wait forever.
TEST(PipeAtTheImageTest, RefusedWithoutWaitingForAWriter) {
  test::TempDir dir;
  const fs::path pipe = dir / "image.dmg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto update =
      test::verifiedRelease(std::string(build::updateOrigin) + "/i.dmg", std::string(64, '0'));
  ASSERT_TRUE(update);
  // The pipe's own identity: only its type can refuse it.
  struct stat info {};
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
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
    EXPECT_FALSE(test::readerWaited(pipe, [&] { refused = c.refuses(); }));
    EXPECT_TRUE(refused);
  }
}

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

TEST(CacheDirectoryTest, XdgCacheHomeWhenAbsoluteElseHomeCache) {
  test::TempDir home;
  test::TempDir cache;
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
    ScopedEnvironment xdg("XDG_CACHE_HOME", c.xdgCacheHome);
    EXPECT_EQ(updateCacheDirectory(), c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected));
  }
}

TEST(ClosedStepsTest, InstallingRefusesAndTouchesNothing) {
  test::TempDir dir;
  fs::create_directory(dir / "Staged.app");
  fs::create_directory(dir / "Vexilo.app");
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
  auto staged = stageUpdate(dir / "image.dmg", release);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().description(), "подготовка: нет доверенных данных установленной сборки");
  EXPECT_EQ(test::readFile(dir / "image.dmg"), "image");
}

}  // namespace
}  // namespace vexilo
