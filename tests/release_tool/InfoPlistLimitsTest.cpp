// validate-bundle run as a vendor runs it, on bundles whose Info.plist nests
// too deep or unfolds too far: the built tool answers with the verdict for
// an Info.plist that is no property list, and never crashes or hangs on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/crypto/Base64.h"
#include "tests/support/Process.h"
#include "tests/support/PropertyListSamples.h"
#include "tests/support/TempDir.h"
#include "tests/update_trust/EnvelopeKit.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VEXILO_TEST_BINARY_DIR) + "/vexilo-release";
const std::string kBadMetadata = "неверные метаданные бандла\n";

// The Info.plist of the release the envelope announces, with one more key
// holding `extra` (XML of a value).
std::string infoWith(const std::string& extra) {
  std::string dict;
  const std::pair<const char*, std::string> entries[] = {
      {"CFBundlePackageType", "APPL"},    {"CFBundleIdentifier", build::applicationBundleID},
      {"CFBundleVersion", "37"},          {"CFBundleShortVersionString", "2.7.4"},
      {"LSMinimumSystemVersion", "13.0"}, {"CFBundleExecutable", "Vexilo"},
  };
  for (const auto& [key, value] : entries) {
    dict += "<key>" + std::string(key) + "</key><string>" + value + "</string>";
  }
  return xmlPlist("<dict>" + dict + "<key>Extra</key>" + extra + "</dict>");
}

class InfoPlistLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bundle_ / "Contents/MacOS");
    // No Mach-O: a bundle whose Info.plist passes is refused next, for its
    // executable ("malformed"), which shows how far validation went.
    const fs::path executable = bundle_ / "Contents/MacOS/Vexilo";
    std::ofstream(executable) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(::chmod(executable.c_str(), 0755), 0);
    std::ofstream(envelope_, std::ios::binary)
        << envelopeFor(ManifestText::feed()
                           .setString("url", std::string(build::updateOrigin) + "/2.7.4.dmg")
                           .text());
  }

  ProcessResult validate(const std::string& info) {
    std::ofstream(bundle_ / "Contents/Info.plist", std::ios::binary | std::ios::trunc) << info;
    return runProcess(
        {kTool, "validate-bundle", "--public-key", platform::base64Encode(testPublicKey()),
         "--arch", "x86_64", envelope_.string(), bundle_.string()},
        {{"HOME", work_.path().string()},
         {"TMPDIR", work_.path().string()},
         {"OPENSSL_CONF", "/dev/null"}});
  }

  TempDir work_;
  fs::path bundle_ = work_ / "Vexilo.app";
  fs::path envelope_ = work_ / "envelope.json";
};

TEST_F(InfoPlistLimitsTest, InfoPlistPastTheLimitsIsBadMetadataAndNoCrash) {
  struct Case {
    const char* name;
    std::string info;
    std::string out;
  };
  const Case cases[] = {
      // The program's values go 64 levels deep, as before: the dictionary
      // at 0, the arrays at 1 to 64.
      {"deepest value at 64", infoWith(nestedArrays(64)), "malformed\n"},
      {"deepest value at 65", infoWith(nestedArrays(65)), kBadMetadata},
      {"1,000,000 arrays (15 MB)", infoWith(nestedArrays(1'000'000)), kBadMetadata},
      {"binary, 100,000 arrays (0.9 MB)", nestedArraysBinary(100'000), kBadMetadata},
      {"binary, 40 levels of shared arrays", sharedArraysBinary(40), kBadMetadata},
      {"binary, array holding itself", cyclicBinary(1), kBadMetadata},
      {"4,100 values", infoWith(nestedArrays(1, repeat("<true/>", 4085))), kBadMetadata},
      {"1,000,000 entities in a text",
       infoWith("<string>" + repeat("&amp;", 1'000'000) + "</string>"), kBadMetadata},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult run = validate(c.info);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace vexilo::test
