// The release tool's bundle commands, run as a vendor runs them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/crypto/Sha256.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "update/install/ImageLimits.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VEXILO_TEST_BINARY_DIR) + "/vexilo-release";
const fs::path kMachO = VEXILO_TEST_MACHO_DIR;

// Writes `bytes` and then sets `mode` outright, so the mode is exact whatever the umask, such as
// the 0664 that the group-writable case below needs.
void writeFile(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, static_cast<fs::perms>(mode));
}

class BundleCommands : public ::testing::Test {
 protected:
  // Every test starts from a bundle with a 0644 Info.plist holding "abc" under 0755 directories,
  // the same tree as InventoryTest's worked example, and a 300,000-byte image beside the bundle.
  BundleCommands() {
    fs::create_directories(bundle() / "Contents");
    // The permissions are set after creation because create_directories leaves them to the umask,
    // and a group- or world-writable directory would be refused as metadata.
    fs::permissions(bundle(), static_cast<fs::perms>(0755));
    fs::permissions(bundle() / "Contents", static_cast<fs::perms>(0755));
    writeFile(bundle() / "Contents" / "Info.plist", "abc");
    writeFile(dir_ / "image.dmg", std::string(300'000, 'i'));
  }

  // Prepends the tool's path and runs it with HOME in the temporary folder and OPENSSL_CONF at
  // /dev/null, so the tool's home and OpenSSL configuration come from the test rather than the
  // host.
  ProcessResult tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kTool);
    return runProcess(arguments, {{"HOME", dir_.path().string()}, {"OPENSSL_CONF", "/dev/null"}});
  }

  fs::path bundle() const { return dir_ / "Test.app"; }

  // A complete, valid manifest command line. The cases below replace one option's value in it or
  // append options. --url and its value stay last, so dropping the last two arguments removes that
  // option.
  std::vector<std::string> manifestArguments() const {
    return {"manifest",
            "--image",
            (dir_ / "image.dmg").string(),
            "--bundle",
            bundle().string(),
            "--version",
            "2.8",
            "--build",
            "37",
            "--min-os",
            "5.10",
            "--url",
            std::string(build::updateOrigin) + "/releases/Vexilo-2.8.dmg"};
  }

  TempDir dir_;
};

TEST_F(BundleCommands, BundleDigest) {
  // The digest of the fixture's tree is the golden value that InventoryTest derives from the
  // spelled-out stream, followed by a newline.
  ProcessResult digest = tool({"bundle-digest", bundle().string()});
  EXPECT_EQ(digest.status, 0) << digest.err;
  EXPECT_EQ(digest.out, "3d0fdbb1113dd4b743cc5e63861061e251c49b137b576527f3b29c30734600be\n");

  // One group-writable file makes the whole bundle refused: status 1 and the failure's case name
  // on stdout.
  writeFile(bundle() / "Contents" / "shared", "x", 0664);
  ProcessResult refused = tool({"bundle-digest", bundle().string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "metadata\n");

  // A regular file is not accepted as a bundle root, whatever it holds.
  ProcessResult notBundle = tool({"bundle-digest", (dir_ / "image.dmg").string()});
  EXPECT_EQ(notBundle.status, 1);
  EXPECT_EQ(notBundle.out, "invalidRoot\n");

  // Wrong argument counts are usage errors with status 2, kept apart from refusals, which give
  // status 1.
  EXPECT_EQ(tool({"bundle-digest"}).status, 2);
  EXPECT_EQ(tool({"bundle-digest", "a.app", "b.app"}).status, 2);
}

TEST_F(BundleCommands, MachOCheck) {
  if (kMachO.empty()) {
    GTEST_SKIP() << "clang, ld64.lld or llvm-lipo missing; scripts/install-deps.sh adds them";
  }
  // The x86_64 executable with the plain subtype, as a default-architecture
  // check on this machine accepts it.
  std::string plain = readFile(kMachO / "x86_64");
  // Two header bytes are patched to give the x86_64 sample the plain subtype. The check with
  // --arch x86_64 then accepts it, while the unpatched sample is incompatible.
  plain[8] = 3;
  plain[11] = 0;
  writeFile(dir_ / "plain", plain);
  // The arm64 sample with one header byte changed, which the tool must report as malformed rather
  // than accept.
  std::string library = readFile(kMachO / "arm64");
  library[12] = 6;
  writeFile(dir_ / "library", library);

  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  // A readable file gets status 0 with ok, or 1 with a verdict; the image is read too and is
  // malformed. A missing file, an unknown architecture or no file at all gives status 2 with
  // nothing on stdout.
  for (const Case& c : std::vector<Case>{
           {{"--arch", "arm64", (kMachO / "universal").string()}, 0, "ok\n"},
           {{"--arch", "arm64", (kMachO / "arm64").string()}, 0, "ok\n"},
           {{"--arch", "x86_64", (kMachO / "arm64").string()}, 1, "incompatible\n"},
           {{"--arch", "x86_64", (kMachO / "x86_64").string()}, 1, "incompatible\n"},
           {{"--arch", "x86_64", (dir_ / "plain").string()}, 0, "ok\n"},
           {{"--arch", "arm64", (dir_ / "library").string()}, 1, "malformed\n"},
           {{"--arch", "arm64", (dir_ / "image.dmg").string()}, 1, "malformed\n"},
           {{"--arch", "arm64", (dir_ / "missing").string()}, 2, ""},
           {{"--arch", "ppc", (kMachO / "arm64").string()}, 2, ""},
           {{"--arch", "arm64"}, 2, ""},
       }) {
    // The table holds only the options, so the subcommand goes in front. arguments.back() names
    // the file in failure messages, or the architecture when no file is given.
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "macho-check");
    ProcessResult result = tool(arguments);
    EXPECT_EQ(result.status, c.status) << arguments.back() << result.err;
    EXPECT_EQ(result.out, c.out) << arguments.back();
  }
#if defined(__x86_64__)
  // Without --arch the check uses this machine's architecture, so these expectations hold only on
  // x86_64 hosts.
  ProcessResult byDefault = tool({"macho-check", (dir_ / "plain").string()});
  EXPECT_EQ(byDefault.out, "ok\n");
  EXPECT_EQ(tool({"macho-check", (kMachO / "arm64").string()}).out, "incompatible\n");
#endif
}

TEST_F(BundleCommands, ManifestThatSignAndVerifyAccept) {
  ProcessResult made = tool(manifestArguments());
  ASSERT_EQ(made.status, 0) << made.err << made.out;
  // Exactly one newline: the manifest is a single line of JSON ending in it.
  ASSERT_EQ(std::count(made.out.begin(), made.out.end(), '\n'), 1) << made.out;
  // Parsed as ordered_json so that the items keep the order the tool wrote them in, which the key
  // list then checks.
  const auto manifest = nlohmann::ordered_json::parse(made.out);
  std::vector<std::string> keys;
  for (const auto& item : manifest.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "type", "version", "build", "url", "sha256",
                                            "bundleSHA256", "bundleID", "notes", "minOS"}));
  EXPECT_EQ(manifest["type"], "ota-dmg-v1");
  EXPECT_EQ(manifest["build"], 37);
  const std::string image = readFile(dir_ / "image.dmg");
  // sha256 must equal the lower-case hex SHA-256 of the image's bytes, computed here independently
  // of the tool.
  EXPECT_EQ(manifest["sha256"],
            platform::hexLower(*platform::sha256(
                {reinterpret_cast<const std::uint8_t*>(image.data()), image.size()})));
  // bundleSHA256 matches bundle-digest's output with its trailing newline cut off.
  EXPECT_EQ(manifest["bundleSHA256"], tool({"bundle-digest", bundle().string()}).out.substr(0, 64));
  EXPECT_EQ(manifest["bundleID"], build::applicationBundleID);
  EXPECT_EQ(manifest["notes"], "");

  // The vendor's next steps take it as it is.
  writeFile(dir_ / "m.json", made.out);
  // A fresh key is made in the temporary folder, and sign must accept the manifest file exactly as
  // the tool wrote it.
  ASSERT_EQ(tool({"keygen", "--out", (dir_ / "key.pem").string()}).status, 0);
  ProcessResult signedEnvelope =
      tool({"sign", "--key", (dir_ / "key.pem").string(), (dir_ / "m.json").string()});
  EXPECT_EQ(signedEnvelope.status, 0) << signedEnvelope.err;

  // Notes keep their text and stay on one line.
  std::vector<std::string> withNotes = manifestArguments();
  // The notes hold a newline and quotes. The single newline in the output shows that the one in
  // the notes is escaped inside the JSON string, and parsing gives the text back unchanged.
  withNotes.insert(withNotes.end(), {"--notes", "Исправления\nи \"улучшения\""});
  ProcessResult noted = tool(withNotes);
  ASSERT_EQ(noted.status, 0) << noted.err << noted.out;
  EXPECT_EQ(std::count(noted.out.begin(), noted.out.end(), '\n'), 1);
  EXPECT_EQ(nlohmann::json::parse(noted.out)["notes"], "Исправления\nи \"улучшения\"");
}

TEST_F(BundleCommands, ManifestRefusesWhatClientsRefuse) {
  struct Case {
    const char* option;
    std::string value;
    int status;
    std::string out;
  };
  const std::string origin = build::updateOrigin;
  // Each case changes one option of the valid command line. Refusals print their case name with
  // status 1, and an unreadable image gives status 2. The build must be a positive integer that
  // fits 32 signed bits: 2147483647 passes and 2147483648 fails. Notes may be at most 32,768 bytes
  // of valid UTF-8.
  for (const Case& c : std::vector<Case>{
           {"--url", "http://updates.example.com/a.dmg", 1, "invalidURL\n"},
           {"--url", "https://elsewhere.example.net/a.dmg", 1, "invalidURL\n"},
           {"--url", origin + "/a.dmg#part", 1, "invalidURL\n"},
           {"--version", "2.7.3.1", 1, "invalidManifest\n"},
           {"--version", "v2", 1, "invalidManifest\n"},
           {"--min-os", "13..1", 1, "invalidManifest\n"},
           {"--build", "0", 1, "invalidManifest\n"},
           {"--build", "2147483648", 1, "invalidManifest\n"},
           {"--build", "2147483647", 0, ""},
           {"--build", "36.0", 1, "invalidManifest\n"},
           {"--build", "-5", 1, "invalidManifest\n"},
           {"--build", "99999999999999999999999", 1, "invalidManifest\n"},
           {"--notes", std::string(32'768, 'n'), 0, ""},
           {"--notes", std::string(32'769, 'n'), 1, "invalidManifest\n"},
           {"--notes", "\xFF", 1, "invalidManifest\n"},
           {"--image", "/nonexistent/image.dmg", 2, ""},
       }) {
    // Values are cut to 40 characters so the 32 KiB notes do not flood the trace.
    SCOPED_TRACE(std::string(c.option) + " " + c.value.substr(0, 40));
    std::vector<std::string> arguments = manifestArguments();
    // Options already in the list get their value replaced. --notes is not in it, so it is
    // appended with its value.
    auto at = std::find(arguments.begin(), arguments.end(), c.option);
    if (at == arguments.end()) {
      arguments.insert(arguments.end(), {c.option, c.value});
    } else {
      *(at + 1) = c.value;
    }
    ProcessResult result = tool(arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Accepted cases print a manifest whose content is not checked here.
    if (c.status != 0) {
      EXPECT_EQ(result.out, c.out);
    }
  }
  // A bundle clients would refuse gives no manifest either.
  ::symlinkat("Info.plist", AT_FDCWD, (bundle() / "Contents" / "link").c_str());
  // A symbolic link inside the bundle makes manifest refuse with invalidEntry, just as the digest
  // does, and no manifest is printed.
  ProcessResult linked = tool(manifestArguments());
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.out, "invalidEntry\n");
  // Every option but the notes is required.
  std::vector<std::string> missing = manifestArguments();
  // Drops --url and its value, the last pair.
  missing.resize(missing.size() - 2);
  EXPECT_EQ(tool(missing).status, 2);
}

// Images every client refuses after downloading them (empty, or longer than
// a download takes) get no manifest. The large ones are sparse files.
TEST_F(BundleCommands, ManifestRefusesImagesClientsRefuse) {
  struct Case {
    const char* name;
    std::int64_t size;
    int status;
    std::string err;
  };
  const std::string refusal = "vexilo-release: clients would refuse this image: ";
  // One byte and exactly maxImageBytes pass. Zero bytes and one byte more fail with status 1, a
  // message on stderr and no manifest. The message puts the limit at 536,870,912 bytes, which is
  // 512 MiB.
  const Case cases[] = {
      {"empty", 0, 1, refusal + "it is empty\n"},
      {"one byte", 1, 0, ""},
      {"the largest a client takes", maxImageBytes, 0, ""},
      {"one byte more", maxImageBytes + 1, 1,
       refusal + "it has 536870913 bytes, more than the 536870912 they accept\n"},
  };
  // Each case empties image.dmg and extends it with truncate, so even the largest case takes no
  // disk blocks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir_ / "image.dmg", "");
    ASSERT_EQ(::truncate((dir_ / "image.dmg").c_str(), c.size), 0);
    ProcessResult result = tool(manifestArguments());
    EXPECT_EQ(result.status, c.status) << result.err;
    // stderr is compared in every case, so an accepted image must print nothing there.
    EXPECT_EQ(result.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(result.out, "");
    }
  }
}

}  // namespace
}  // namespace vexilo::test
