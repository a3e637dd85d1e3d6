// Bundle validation on real bundles in temporary directories: a real Mach-O
// executable made by clang and lld (the samples of the Mach-O tests),
// Info.plist files written by libplist, releases signed at test time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "platform/PropertyList.h"
#include "core/UniqueFd.h"
#include "platform/crypto/Base64.h"
#include "tests/support/PipeWait.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"
#include "tests/update_trust/EnvelopeKit.h"
#include "tools/ReleaseTool.h"
#include "update/install/UpdateBundleInventory.h"
#include "update/install/UpdateStage.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
using UpdateMachO::Architecture;
using UpdateMachO::ValidationError;

// Set at build time. It may be empty, which executableFor treats as no samples.
const fs::path kMachODir = VEXILO_TEST_MACHO_DIR;
// The single text that every Info.plist mismatch below produces.
const std::string kBadMetadata = "неверные метаданные бандла";

// The sample executable for `architecture`, with the subtype the check
// requires: the linker marks x86_64 executables with the LIB64 capability
// bit (0x80000000), which the exact comparison does not accept.
std::optional<std::string> executableFor(Architecture architecture) {
  // caseName gives the sample's file name for the architecture.
  const fs::path sample = kMachODir / UpdateMachO::caseName(architecture);
  if (kMachODir.empty() || !fs::exists(sample)) {
    return std::nullopt;
  }
  std::string bytes = test::readFile(sample);
  // A Mach-O header holds magic, cputype and cpusubtype as four bytes each, little-endian on both
  // supported processors. Byte 11 is therefore the top byte of cpusubtype, and clearing its 0x80
  // clears 0x80000000. Files shorter than a header are left alone.
  if (architecture == Architecture::x86_64 && bytes.size() >= 12) {
    bytes[11] = static_cast<char>(static_cast<unsigned char>(bytes[11]) & 0x7F);
  }
  return bytes;
}

// ofstream creates files under the umask, so the mode is set afterwards. A failed ASSERT here only
// leaves writeFile, but gtest still records it.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

using Outcome = Result<void, UpdateStage::BundleError>;

// Turns an outcome into "ok" or its error text, so every check compares plain strings.
std::string textOf(const Outcome& outcome) {
  return outcome ? "ok" : UpdateStage::bundleErrorText(outcome.error());
}

// Builds a minimal bundle for the host processor: Info.plist, an executable and one resource.
// Tests are skipped where the host architecture is unknown or the samples were not built.
class BundleValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UpdateMachO::hostArchitecture) {
      GTEST_SKIP() << "this processor is neither x86_64 nor arm64";
    }
    auto executable = executableFor(*UpdateMachO::hostArchitecture);
    if (!executable) {
      GTEST_SKIP() << "no Mach-O samples: clang, ld64.lld or llvm-lipo missing; "
                      "scripts/install-deps.sh adds them";
    }
    executable_ = *executable;
    fs::create_directories(bundle_ / "Contents/MacOS");
    fs::create_directories(bundle_ / "Contents/Resources");
    writeInfo(info());
    writeFile(bundle_ / "Contents/MacOS/Vexilo", executable_, 0755);
    writeFile(bundle_ / "Contents/Resources/flags.txt", "RU UA KZ\n");
  }

  // The Info.plist of the release that release() announces.
  static platform::PlistDictionary info() {
    // Must agree with release(): build 37, version 2.7.4, minimum system 13.0. CFBundleExecutable
    // names the file SetUp writes in Contents/MacOS.
    return {
        {"CFBundlePackageType", "APPL"},    {"CFBundleIdentifier", build::applicationBundleID},
        {"CFBundleVersion", "37"},          {"CFBundleShortVersionString", "2.7.4"},
        {"LSMinimumSystemVersion", "13.0"}, {"CFBundleExecutable", "Vexilo"},
        {"CFBundleName", "Vexilo"},
    };
  }

  void writeInfo(const platform::PlistValue& value,
                 platform::PlistFormat format = platform::PlistFormat::xml) {
    ASSERT_TRUE(platform::writePropertyListFile(bundle_ / "Contents/Info.plist", value, format));
  }

  // Release 2.7.4 (build 37) whose bundleSHA256 is `bundleDigest`, signed
  // with the test key and verified for installed build 36.
  static std::optional<UpdateTrust::VerifiedUpdate> release(const std::string& bundleDigest) {
    // The manifest's url and bundleSHA256 are set here. Verification runs as from installed build
    // 36, below the release's 37, on system 13.0, the release's minimum.
    std::string manifest = test::ManifestText::feed()
                               .setString("url", std::string(build::updateOrigin) + "/2.7.4.dmg")
                               .setString("bundleSHA256", bundleDigest)
                               .text();
    std::string envelope = test::envelopeFor(manifest);
    auto verified = UpdateTrust::verify(UpdateTrust::bytesOf(envelope), test::testPublicKey(), 36,
                                        platform::OperatingSystemVersion{13, 0, 0});
    if (!verified) {
      ADD_FAILURE() << "test release refused: " << UpdateTrust::caseName(verified.error());
      return std::nullopt;
    }
    return verified.value();
  }

  // The digest of the bundle as it stands, for a release of exactly it.
  std::string currentDigest() const {
    // On failure the digest step is recorded as a test failure and 64 zeros are returned, so the
    // test goes on and reports its own mismatch as well.
    auto digest = UpdateBundleInventory::digest(bundle_);
    if (!digest) {
      ADD_FAILURE() << "digest: " << UpdateBundleInventory::caseName(digest.error());
      return std::string(64, '0');
    }
    return digest.value();
  }

  // Validates the bundle against a release of its current contents.
  std::string validate(
      const UpdateStage::ArchitectureVerifier& verifier = UpdateStage::verifyHostArchitecture) {
    // Uses currentDigestOrPlaceholder, so a case that makes the bundle undigestable adds no
    // failure of its own and is judged by validateBundle alone.
    return validateAgainst(currentDigestOrPlaceholder(), verifier);
  }

  std::string validateAgainst(
      const std::string& bundleDigest,
      const UpdateStage::ArchitectureVerifier& verifier = UpdateStage::verifyHostArchitecture) {
    auto verified = release(bundleDigest);
    if (!verified) {
      return "no release";
    }
    return textOf(UpdateStage::validateBundle(bundle_, *verified, verifier));
  }

  // The signed envelope of release() for `bundleDigest`, in a file.
  std::string envelopeFile(const std::string& bundleDigest) const {
    // Written into work_ beside the bundle, not inside it, so the file cannot change the bundle's
    // digest.
    const fs::path file = work_ / "envelope.json";
    std::ofstream(file, std::ios::binary)
        << test::envelopeFor(test::ManifestText::feed()
                                 .setString("url", std::string(build::updateOrigin) + "/2.7.4.dmg")
                                 .setString("bundleSHA256", bundleDigest)
                                 .text());
    return file.string();
  }

  // Cases that stop before the digest still need some release to judge.
  std::string currentDigestOrPlaceholder() const {
    // Some cases break the bundle so that no digest can be taken. 64 zeros still give them a
    // release to validate against.
    auto digest = UpdateBundleInventory::digest(bundle_);
    return digest ? digest.value() : std::string(64, '0');
  }

  // Declared before bundle_ because members are initialised in declaration order and bundle_ is
  // built from work_.
  test::TempDir work_;
  fs::path bundle_ = work_ / "Vexilo.app";
  std::string executable_;
};

// The same bundle is valid with Info.plist in XML and then in binary form.
TEST_F(BundleValidationTest, ReleasedBundlePassesWithInfoPlistInEitherFormat) {
  EXPECT_EQ(validate(), "ok");
  writeInfo(info(), platform::PlistFormat::binary);
  EXPECT_EQ(validate(), "ok");
}

// A link, a link with a trailing slash, a regular file and a missing path all get the same
// refusal. The real bundle passes with or without a trailing slash.
TEST_F(BundleValidationTest, BundleMustBeARealDirectory) {
  const std::string refused = "бандл отсутствует или является ссылкой";
  auto verified = release(currentDigest());
  ASSERT_TRUE(verified);
  fs::create_directory_symlink(bundle_, work_ / "Link.app");
  writeFile(work_ / "File.app", "not a bundle");
  // A trailing slash makes a name resolve through a link; it must not here.
  const fs::path linkWithSlash = (work_ / "Link.app").string() + "/";
  for (const fs::path& path :
       {work_ / "Link.app", linkWithSlash, work_ / "File.app", work_ / "Absent.app"}) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(textOf(UpdateStage::validateBundle(path, *verified)), refused);
  }
  EXPECT_EQ(textOf(UpdateStage::validateBundle(bundle_, *verified)), "ok");
  EXPECT_EQ(textOf(UpdateStage::validateBundle(bundle_.string() + "/", *verified)), "ok");
}

// Removing Info.plist means any later step would refuse with a different text. Getting the link
// text shows the first walk judges entries before reading metadata.
TEST_F(BundleValidationTest, FirstWalkNamesLinksAndSpecialFilesBeforeReadingInfoPlist) {
  // Without Info.plist any later step would refuse with another text.
  fs::remove(bundle_ / "Contents/Info.plist");
  const fs::path versions = bundle_ / "Contents/Frameworks/Flags.framework/Versions";
  fs::create_directories(versions / "A");
  // A relative link inside a framework, of the kind Versions/Current usually is, is still refused.
  fs::create_directory_symlink("A", versions / "Current");
  EXPECT_EQ(validate(),
            "ссылка или недопустимый тип внутри бандла: " + (versions / "Current").string());

  fs::remove(versions / "Current");
  // The link is gone, so the only entry at fault is the pipe, which the walk must name without
  // opening it.
  ASSERT_EQ(::mkfifo((versions / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(validate(),
            "ссылка или недопустимый тип внутри бандла: " + (versions / "pipe").string());
}

// Runs `work` as an unprivileged user when the test runs as root, who may
// read every directory; returns what it returned.
std::string withoutPrivileges(const std::function<std::string()>& work) {
  // Not root: the caller already lacks access to unreadable directories, so work runs in this
  // process.
  if (::geteuid() != 0) {
    return work();
  }
  int channel[2];
  if (::pipe(channel) != 0) {
    return "pipe failed";
  }
  // The child sets the group before the user, because after setuid it could no longer change its
  // group.
  pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // nobody
    std::string answer =
        ::setgid(65534) == 0 && ::setuid(65534) == 0 ? work() : "could not drop privileges";
    // The answer travels back through the pipe. _exit skips the exit handlers and test teardown
    // the child inherited from the parent.
    ssize_t ignored = ::write(channel[1], answer.data(), answer.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(channel[1]);
  // The read ends at end of file, which comes only because the parent closed its copy of the write
  // end before reading.
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

TEST_F(BundleValidationTest, DirectoryTheWalkCannotOpenStopsItWithTheSystemsWords) {
  auto verified = release(currentDigest());
  ASSERT_TRUE(verified);
  // Everything readable by anyone except one directory inside.
  ASSERT_EQ(::chmod(work_.path().c_str(), 0755), 0);
  const fs::path locked = bundle_ / "Contents/Resources/locked";
  fs::create_directory(locked);
  writeFile(locked / "inside", "");
  // For root, 0700 on a root-owned directory shuts out the unprivileged child. For other users,
  // mode 0 shuts out the runner itself.
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  }
  std::string outcome =
      withoutPrivileges([&] { return textOf(UpdateStage::validateBundle(bundle_, *verified)); });
  ::chmod(locked.c_str(), 0700);
  // The walk's text ends with the system's own description of EACCES.
  EXPECT_EQ(outcome, "ошибка обхода бандла: Permission denied");
}

// 6 existing objects plus 49,994 files make exactly 50,000 below the root. The first walk accepts
// that. The digest counts the root too and reaches 50,001, giving "limit". One more file makes the
// first walk refuse with its own text.
TEST_F(BundleValidationTest, ObjectCountLimitIsFiftyThousandBelowTheRoot) {
  // Contents, Contents/MacOS and Resources with their three files: 6 objects.
  const fs::path resources = bundle_ / "Contents/Resources";
  for (int i = 0; i < 50'000 - 6; ++i) {
    writeFile(resources / ("r" + std::to_string(i)), "");
  }
  // The first walk lets 50,000 through; the digest, counting the root as
  // well, then stops at its own limit.
  EXPECT_EQ(validateAgainst(std::string(64, '0')), "limit");
  writeFile(resources / "one-more", "");
  EXPECT_EQ(validateAgainst(std::string(64, '0')), "превышен лимит числа объектов бандла");
}

TEST_F(BundleValidationTest, TotalSizeOverHalfAGibibyteIsRefusedBeforeAnythingIsRead) {
  // Sparse: the size is what counts, and nothing is read to find it.
  const fs::path big = bundle_ / "Contents/Resources/big.bin";
  writeFile(big, "");
  // The sizes of the three other files, so the total can be set to the limit to the byte.
  const std::uintmax_t others = fs::file_size(bundle_ / "Contents/Info.plist") +
                                executable_.size() +
                                fs::file_size(bundle_ / "Contents/Resources/flags.txt");
  // Exactly the limit passes the first walk; the digest then refuses the
  // single file, larger than its own limit of 256 MiB.
  fs::resize_file(big, 536'870'912 - others);
  EXPECT_EQ(validateAgainst(std::string(64, '0')), "limit");
  fs::resize_file(big, 536'870'912 - others + 1);
  EXPECT_EQ(validateAgainst(std::string(64, '0')), "превышен лимит бандла");
}

// Each case changes one key of an otherwise matching Info.plist, and every one must give the same
// metadata refusal.
TEST_F(BundleValidationTest, InfoPlistMustDescribeExactlyTheRelease) {
  struct Case {
    const char* name;
    std::function<void(platform::PlistDictionary&)> change;
  };
  const Case cases[] = {
      {"build stored as a number", [](auto& d) { d["CFBundleVersion"] = 37; }},
      {"build with a leading zero", [](auto& d) { d["CFBundleVersion"] = "037"; }},
      {"another build", [](auto& d) { d["CFBundleVersion"] = "38"; }},
      {"no build", [](auto& d) { d.erase("CFBundleVersion"); }},
      {"no package type", [](auto& d) { d.erase("CFBundlePackageType"); }},
      {"a framework", [](auto& d) { d["CFBundlePackageType"] = "FMWK"; }},
      {"no identifier", [](auto& d) { d.erase("CFBundleIdentifier"); }},
      {"another application", [](auto& d) { d["CFBundleIdentifier"] = "org.example.other"; }},
      {"no version", [](auto& d) { d.erase("CFBundleShortVersionString"); }},
      {"another version", [](auto& d) { d["CFBundleShortVersionString"] = "2.7.5"; }},
      {"no minimum system", [](auto& d) { d.erase("LSMinimumSystemVersion"); }},
      {"another minimum system", [](auto& d) { d["LSMinimumSystemVersion"] = "12.0"; }},
      {"no executable name", [](auto& d) { d.erase("CFBundleExecutable"); }},
      {"another executable name", [](auto& d) { d["CFBundleExecutable"] = "vexilo"; }},
      {"executable name not text", [](auto& d) { d["CFBundleExecutable"] = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::PlistDictionary changed = info();
    c.change(changed);
    writeInfo(changed);
    EXPECT_EQ(validate(), kBadMetadata);
  }

  // After the cases, Info.plist as an array, then as text that is no property list, then removed;
  // each gives the same refusal.
  SCOPED_TRACE("not a dictionary, not a property list, missing");
  writeInfo(platform::PlistArray{"APPL"});
  EXPECT_EQ(validate(), kBadMetadata);
  writeFile(bundle_ / "Contents/Info.plist", "CFBundleVersion=37\n");
  EXPECT_EQ(validate(), kBadMetadata);
  fs::remove(bundle_ / "Contents/Info.plist");
  EXPECT_EQ(validate(), kBadMetadata);
}

// Any one of the owner, group or other execute bits is enough. A plain file without them, a
// missing file and a directory in its place all give the same refusal.
TEST_F(BundleValidationTest, ExecutableNeedsAnExecuteBit) {
  const fs::path executable = bundle_ / "Contents/MacOS/Vexilo";
  struct Case {
    mode_t mode;
    std::string outcome;
  };
  const Case cases[] = {
      {0644, "нет исполняемого файла"},
      {0744, "ok"},
      {0654, "ok"},
      {0645, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(::chmod(executable.c_str(), c.mode), 0);
    EXPECT_EQ(validate(), c.outcome);
  }
  fs::remove(executable);
  EXPECT_EQ(validate(), "нет исполняемого файла");
  fs::create_directory(executable);
  EXPECT_EQ(validate(), "нет исполняемого файла");
}

TEST_F(BundleValidationTest, VerdictOfTheArchitectureCheckPassesThroughUnchanged) {
  std::vector<fs::path> asked;
  // Records what it was asked and refuses. It must be asked exactly once, with the path of the
  // executable Info.plist names.
  auto refusing = [&](const fs::path& executable) -> Result<void, UpdateMachO::FileError> {
    asked.push_back(executable);
    return UpdateMachO::FileError(ValidationError::incompatible);
  };
  auto verified = release(currentDigest());
  ASSERT_TRUE(verified);
  auto outcome = UpdateStage::validateBundle(bundle_, *verified, refusing);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(std::get<ValidationError>(outcome.error()), ValidationError::incompatible);
  EXPECT_EQ(asked, std::vector<fs::path>{bundle_ / "Contents/MacOS/Vexilo"});

  auto unreadable = [](const fs::path&) -> Result<void, UpdateMachO::FileError> {
    // An error code from the verifier must also arrive unchanged, in the error_code alternative.
    return UpdateMachO::FileError(std::make_error_code(std::errc::permission_denied));
  };
  outcome = UpdateStage::validateBundle(bundle_, *verified, unreadable);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(std::get<std::error_code>(outcome.error()), std::errc::permission_denied);

  // The default check, for this processor: a real executable for the other
  // one, and a script that is no Mach-O at all.
  Architecture other = *UpdateMachO::hostArchitecture == Architecture::x86_64
                           ? Architecture::arm64
                           : Architecture::x86_64;
  auto foreign = executableFor(other);
  ASSERT_TRUE(foreign);
  writeFile(bundle_ / "Contents/MacOS/Vexilo", *foreign, 0755);
  // Without a verifier the host architecture is checked, so the other processor's real executable
  // is incompatible.
  EXPECT_EQ(validate(), "incompatible");
  // A caller that validates for the other processor supplies its verifier.
  EXPECT_EQ(validate([other](const fs::path& executable) {
              return UpdateMachO::validate(executable, other);
            }),
            "ok");
  // A script is no Mach-O file, so the default check reports it as malformed.
  writeFile(bundle_ / "Contents/MacOS/Vexilo", "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_EQ(validate(), "malformed");
}

TEST_F(BundleValidationTest, ContentsMustMatchTheReleasedDigest) {
  const std::string released = currentDigest();
  EXPECT_EQ(validateAgainst(released), "ok");

  // One byte of a resource.
  writeFile(bundle_ / "Contents/Resources/flags.txt", "RU UA KY\n");
  EXPECT_EQ(validateAgainst(released), "хеш содержимого бандла не совпадает");

  // What the first walk lets pass, the digest's stricter rules may not; its
  // verdict passes through unchanged.
  writeFile(bundle_ / "Contents/Resources/flags.txt", "RU UA KZ\n", 0664);
  // The content is restored but the mode is now group-writable. The first walk lets it pass; the
  // digest's rules refuse it as metadata.
  EXPECT_EQ(validateAgainst(released), "metadata");
  writeFile(bundle_ / "Contents/Resources/flags.txt", "RU UA KZ\n", 0644);
  // A second name that differs from flags.txt only by case. The digest refuses it as invalidEntry.
  writeFile(bundle_ / "Contents/Resources/Flags.txt", "RU UA KZ\n");
  EXPECT_EQ(validateAgainst(released), "invalidEntry");
}

// The release tool's command, as a vendor runs it before publishing.
TEST_F(BundleValidationTest, ReleaseToolValidatesABundleAgainstItsEnvelope) {
  const Architecture host = *UpdateMachO::hostArchitecture;
  const Architecture other =
      host == Architecture::x86_64 ? Architecture::arm64 : Architecture::x86_64;
  const std::string key = platform::base64Encode(test::testPublicKey());
  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  // Runs the tool in process with validate-bundle placed first, and captures its status and both
  // streams.
  auto tool = [](std::vector<std::string> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    arguments.insert(arguments.begin(), "validate-bundle");
    int status = release::run(arguments, out, err);
    return Run{status, out.str(), err.str()};
  };
  const std::string envelope = envelopeFile(currentDigest());
  const std::string bundle = bundle_.string();

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  // 32 bytes that are not the test key, so the envelope's signature cannot verify against it.
  std::string otherKey = platform::base64Encode(std::vector<std::uint8_t>(32, 7));
  // In the case for the other processor, --arch and the key come before the positional arguments,
  // so options may stand anywhere.
  const Case cases[] = {
      {"the released bundle", {"--public-key", key, envelope, bundle}, 0, "ok\n"},
      {"for this processor by name",
       {"--public-key", key, envelope, bundle, "--arch", std::string(UpdateMachO::caseName(host))},
       0,
       "ok\n"},
      {"for the other processor",
       {"--arch", std::string(UpdateMachO::caseName(other)), "--public-key", key, envelope, bundle},
       1,
       "incompatible\n"},
      {"signed with another key",
       {"--public-key", otherKey, envelope, bundle},
       1,
       "invalidSignature\n"},
      {"a bundle given as a link",
       {"--public-key", key, envelope, bundle + "-link"},
       1,
       "бандл отсутствует или является ссылкой\n"},
      {"a bundle given as a link with a trailing slash",
       {"--public-key", key, envelope, bundle + "-link/"},
       1,
       "бандл отсутствует или является ссылкой\n"},
  };
  // The link is created once, before the loop, and shared by both link cases.
  fs::create_directory_symlink(bundle_, bundle + "-link");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run run = tool(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }

  // After the cases: a changed resource gives a digest mismatch on standard output with status 1.
  // Adding mode 0666 gives metadata instead, so the mode rule wins over the content comparison.
  writeFile(bundle_ / "Contents/Resources/flags.txt", "RU UA KY\n");
  Run changed = tool({"--public-key", key, envelope, bundle});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.out, "хеш содержимого бандла не совпадает\n");
  ASSERT_EQ(::chmod((bundle_ / "Contents/Resources/flags.txt").c_str(), 0666), 0);
  Run writable = tool({"--public-key", key, envelope, bundle});
  EXPECT_EQ(writable.status, 1);
  EXPECT_EQ(writable.out, "metadata\n");

  // Usage errors and unreadable input: status 2, nothing on standard output.
  const std::vector<std::string> usageErrors[] = {
      {"--public-key", key, envelope},
      {envelope, bundle},
      {"--public-key", key, envelope, bundle, "--arch", "i386"},
      {"--public-key", "not base64!", envelope, bundle},
      {"--public-key", key, (work_ / "absent.json").string(), bundle},
  };
  for (const auto& arguments : usageErrors) {
    Run run = tool(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

// A name may hold any byte but "/" and NUL; the verdict that names it is
// still one line, and shows what is there.
TEST_F(BundleValidationTest, ReleaseToolPrintsTheNameAtFaultOnOneLine) {
  const std::string key = platform::base64Encode(test::testPublicKey());
  const std::string envelope = envelopeFile(std::string(64, '0'));
  struct Case {
    const char* name;
    std::string file;
    std::string shown;
  };
  // A line feed and carriage return print as \n and \r, ESC and invalid bytes as \x escapes, and a
  // backslash is doubled. That way each printed name reads back unambiguously.
  const Case cases[] = {
      {"a line feed", "x\nok", "x\\nok"},
      {"a terminal's erase-line sequence", "x\x1b[2K\rok", "x\\x1b[2K\\rok"},
      {"a byte that is not UTF-8", "x\xffok", "x\\xffok"},
      {"a backslash that would read as an escape", "x\\nok", "x\\\\nok"},
  };
  const fs::path resources = bundle_ / "Contents/Resources";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A link named by the case, so the walk refuses it and prints that name.
    fs::create_symlink("flags.txt", resources / c.file);
    std::ostringstream out;
    std::ostringstream err;
    const int status = release::run(
        {"validate-bundle", "--public-key", key, envelope, bundle_.string()}, out, err);
    // Removed before the checks, so the next case starts with only its own link.
    fs::remove(resources / c.file);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.str(), "ссылка или недопустимый тип внутри бандла: " + resources.string() + "/" +
                             c.shown + "\n");
  }
}

// More names than the limit, none of them acceptable: both walks stop at
// the count, before judging a single one, and never hold the rest.
TEST_F(BundleValidationTest, NamesPastTheLimitStopBothWalksBeforeAnyIsJudged) {
  // 50,000 links plus the existing objects pass the limit. Both walks report the count, not a
  // link, so they stop counting before judging any entry.
  const fs::path links = bundle_ / "Contents/Resources/links";
  fs::create_directory(links);
  for (int i = 0; i < 50'000; ++i) {
    fs::create_symlink("../flags.txt", links / ("l" + std::to_string(i)));
  }
  struct Case {
    const char* name;
    std::function<std::string()> outcome;
    std::string expected;
  };
  const Case cases[] = {
      {"bundle validation", [&] { return validateAgainst(std::string(64, '0')); },
       "превышен лимит числа объектов бандла"},
      {"the inventory digest",
       [&] {
         auto digest = UpdateBundleInventory::digest(bundle_);
         return digest ? digest.value()
                       : std::string(UpdateBundleInventory::caseName(digest.error()));
       },
       "limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome(), c.expected);
  }
}

// A legal bundle nested 1,900 levels deep, under the usual soft limit of
// 1,024 descriptors: the first walk takes it as the digest does, and the
// limit is given back afterwards.
TEST_F(BundleValidationTest, DeepBundleWithinTheUsualDescriptorLimit) {
  {
    // Each level is opened from the last one, and reassigning at closes the previous descriptor,
    // so building the tree holds only one at a time.
    UniqueFd at(
        ::open((bundle_ / "Contents/Resources").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < 1900; ++level) {
      ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0) << level;
      at = UniqueFd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(at) << level;
    }
  }
  struct rlimit original {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 2000) {
    GTEST_SKIP() << "hard descriptor limit " << original.rlim_max << " below the tree's depth";
  }
  struct rlimit usual = original;
  // The soft limit of 1,024 is below the 1,900 levels, so a walk holding one descriptor per level
  // would run out.
  usual.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  const std::string outcome = validateAgainst(currentDigest());
  // Read before restoring, so it shows the soft limit that validation left behind.
  struct rlimit after {};
  ::getrlimit(RLIMIT_NOFILE, &after);
  ::setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(after.rlim_cur, 1024u);
}

// Runs the real release tool, as a vendor does.
std::string releaseTool() {
  // The built release tool, run as its own process.
  return std::string(VEXILO_TEST_BINARY_DIR) + "/vexilo-release";
}

// The file is cut short once the tool has opened it and taken its length,
// the moment at which a mapped file would fault on its first page past the
// new end: the tool answers, it is not ended by a signal.
TEST_F(BundleValidationTest, ReleaseToolBinaryAnswersAFileThatShrinksWhileRead) {
  const std::string key = platform::base64Encode(test::testPublicKey());
  const std::string envelope = envelopeFile(currentDigest());
  // The canonical path is the one given to the tool and to the shrinking library alike.
  const fs::path executable = fs::canonical(bundle_ / "Contents/MacOS/Vexilo");
  const fs::path universal = kMachODir / "universal";
  const fs::path copy = work_ / "universal";
  // The tests work on a copy, so cutting it leaves the shared sample intact.
  fs::copy_file(universal, copy);
  // Existing sanitizer options are kept, and one more is added after a colon.
  std::string sanitizerOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // A sanitizer's runtime must come first among the libraries, before the
  // preloaded one, unless told otherwise.
  sanitizerOptions +=
      (sanitizerOptions.empty() ? "" : ":") + std::string("verify_asan_link_order=0");

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    fs::path cut;
    off_t cutTo;
  };
  const Case cases[] = {
      {"macho-check, the executable cut to nothing",
       {"macho-check", executable.string()},
       executable,
       0},
      {"macho-check, a universal file cut behind its table",
       {"macho-check", "--arch", "arm64", fs::canonical(copy).string()},
       fs::canonical(copy),
       4096},
      {"validate-bundle, the executable cut to nothing",
       {"validate-bundle", "--public-key", key, envelope, bundle_.string()},
       executable,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are restored before every case, since each case cuts one of them.
    writeFile(executable, executable_, 0755);
    fs::copy_file(universal, copy, fs::copy_options::overwrite_existing);
    std::vector<std::string> argv = c.arguments;
    argv.insert(argv.begin(), releaseTool());
    // The preloaded library learns the file to cut and its new length from two variables.
    // OPENSSL_CONF points at /dev/null.
    test::ProcessResult result =
        test::runProcess(argv, {{"OPENSSL_CONF", "/dev/null"},
                                {"LD_PRELOAD", VEXILO_TEST_SHRINK_LIBRARY},
                                {"ASAN_OPTIONS", sanitizerOptions},
                                {"VEXILO_TEST_SHRINK_PATH", c.cut.string()},
                                {"VEXILO_TEST_SHRINK_TO", std::to_string(c.cutTo)}});
    // Status 1 with "malformed" shows the tool answered instead of being ended by a signal.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "malformed\n");
    // Checks that the cut really happened, so a pass means something.
    EXPECT_EQ(fs::file_size(c.cut), static_cast<std::uintmax_t>(c.cutTo)) << "not cut";
  }
}

// No writer ever comes to the pipe: a tool that waited for one would wait
// forever.
TEST_F(BundleValidationTest, ReleaseToolBinaryRefusesAPipeWithoutWaitingForAWriter) {
  const std::string key = platform::base64Encode(test::testPublicKey());
  const fs::path pipe = work_ / "envelope.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path out = work_ / "out";
  const fs::path err = work_ / "err";
  // The child sends its standard output and error to files, then runs the tool with the pipe as
  // its envelope.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exits with 127 if either redirection fails.
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) {
      ::_exit(127);
    }
    test::execChild(
        {releaseTool(), "validate-bundle", "--public-key", key, pipe.string(), bundle_.string()},
        {{"OPENSSL_CONF", "/dev/null"}});
  }
  int status = 0;
  // childWaited reports whether the child blocked on the pipe, and fills status with how it ended.
  EXPECT_FALSE(test::childWaited(child, pipe, status));
  ASSERT_TRUE(WIFEXITED(status));
  // An unreadable envelope is a usage-level error: status 2, nothing on standard output, and one
  // line on standard error naming the pipe.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(test::readFile(out), "");
  EXPECT_EQ(test::readFile(err), "vexilo-release: cannot read " + pipe.string() + "\n");
}

// prepare refuses an existing archive and a missing one alike, with the same kind and text, and
// changes nothing in the work directory.
TEST(UpdateStagePrepareTest, RefusesWhateverItIsGivenAndTouchesNothing) {
  test::TempDir work;
  std::ofstream(work / "archive.zip") << "archive bytes";
  fs::create_directory(work / "out");
  auto verified =
      test::verifiedRelease(std::string(build::updateOrigin) + "/image.dmg", std::string(64, 'a'));
  ASSERT_TRUE(verified);
  for (const auto& archive : {work / "archive.zip", work / "absent.zip"}) {
    auto refused = UpdateStage::prepare(archive, *verified, work / "out");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (UpdateFailure{UpdateFailure::Kind::stage,
                                              "подготовка по произвольным путям отключена"}));
  }
  EXPECT_EQ(test::entriesOf(work.path()), (std::vector<std::string>{"archive.zip", "out"}));
  EXPECT_EQ(test::entriesOf(work / "out"), std::vector<std::string>{});
  EXPECT_EQ(test::readFile(work / "archive.zip"), "archive bytes");
}

}  // namespace
}  // namespace vexilo
