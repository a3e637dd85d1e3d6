// Runs the built vexilo-release as a vendor would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/Base64.h"
#include "tests/support/Files.h"
#include "tests/support/PipeWait.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/update_trust/EnvelopeKit.h"
#include "tests/update_trust/FindProgram.h"
#include "tools/ReleaseTool.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(VEXILO_TEST_BINARY_DIR) + "/vexilo-release";

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The base64 body of a PEM file, the part that must never be printed.
std::string pemBody(const std::string& pem) {
  std::string body;
  std::size_t start = pem.find('\n') + 1;
  std::size_t end = pem.find("-----END");
  for (char c : pem.substr(start, end - start)) {
    if (c != '\n') {
      body += c;
    }
  }
  return body;
}

class ReleaseTool : public ::testing::Test {
 protected:
  ProcessResult tool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kTool);
    return runProcess(arguments, {{"HOME", dir_.path().string()},
                                  {"TMPDIR", dir_.path().string()},
                                  {"OPENSSL_CONF", "/dev/null"}});
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A fresh key from `keygen`; returns its public key text.
  std::string keygen(const std::string& name = "release.pem") {
    ProcessResult made = tool({"keygen", "--out", path(name)});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out.size(), 45u) << made.out;
    return made.out.substr(0, 44);
  }

  std::string manifestFile(const ManifestText& manifest, const std::string& name = "m.json") {
    writeFile(path(name), manifest.text());
    return path(name);
  }

  TempDir dir_;
};

TEST_F(ReleaseTool, KeygenWritesAPrivateKeyOnlyItsOwnerReads) {
  std::string publicKey = keygen();
  std::string pem = readFile(path("release.pem"));
  EXPECT_TRUE(pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << "PKCS#8 PEM expected";
  struct stat st {};
  ASSERT_EQ(::stat(path("release.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto decoded = platform::base64Decode(publicKey);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 32u);
  ProcessResult shown = tool({"public-key", path("release.pem")});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, publicKey + "\n");

  // OpenSSL reads the file and derives the same public key.
  std::string openssl = findProgram("openssl");
  if (!openssl.empty()) {
    ProcessResult der =
        runProcess({openssl, "pkey", "-in", path("release.pem"), "-pubout", "-outform", "DER"});
    ASSERT_EQ(der.status, 0) << der.err;
    std::string raw = der.out.substr(der.out.size() - 32);
    EXPECT_EQ(platform::base64Encode(UpdateTrust::bytesOf(raw)), publicKey);
  }
}

TEST_F(ReleaseTool, KeygenNeverReplacesAFile) {
  keygen();
  std::string before = readFile(path("release.pem"));
  ProcessResult again = tool({"keygen", "--out", path("release.pem")});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(readFile(path("release.pem")), before);

  // Nor follows a planted link to write the key elsewhere.
  fs::create_symlink(path("elsewhere.pem"), path("link.pem"));
  ProcessResult viaLink = tool({"keygen", "--out", path("link.pem")});
  EXPECT_EQ(viaLink.status, 1);
  EXPECT_FALSE(fs::exists(path("elsewhere.pem")));
}

TEST_F(ReleaseTool, SignedEnvelopeVerifiesWithTheFieldsOnOneLine) {
  std::string publicKey = keygen();
  std::string pem = readFile(path("release.pem"));
  ProcessResult sign =
      tool({"sign", "--key", path("release.pem"),
            manifestFile(ManifestText::feed().setString("notes", "Строка 1\n\"2\""))});
  ASSERT_EQ(sign.status, 0) << sign.err;
  writeFile(path("envelope.json"), sign.out);

  ProcessResult verify =
      tool({"verify", "--public-key", publicKey, "--os", "14.2.1", path("envelope.json")});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out,
            "ok schema=1 type=ota-dmg-v1 version=2.7.4 build=37 "
            "url=https://updates.example.com/Vexilo-2.7.4.dmg sha256=" +
                kArchiveDigest + " bundleSHA256=" + kBundleDigest + " bundleID=" +
                build::applicationBundleID + " notes=\"Строка 1\\n\\\"2\\\"\" minOS=13.0\n");

  // The application's own check takes the same bytes.
  auto decoded = platform::base64Decode(publicKey);
  auto inProcess = UpdateTrust::verify(UpdateTrust::bytesOf(sign.out), *decoded, 0, {14, 2, 1},
                                       "https://updates.example.com");
  EXPECT_TRUE(inProcess);

  for (const ProcessResult* r : {&sign, &verify}) {
    EXPECT_EQ(r->out.find(pemBody(pem)), std::string::npos);
    EXPECT_EQ(r->err.find(pemBody(pem)), std::string::npos);
  }
}

TEST_F(ReleaseTool, VerifyNamesTheRefusal) {
  std::string publicKey = keygen();
  std::string otherKey = keygen("other.pem");
  ProcessResult sign = tool({"sign", "--key", path("release.pem"),
                             manifestFile(ManifestText::feed().set("build", "37"))});
  ASSERT_EQ(sign.status, 0) << sign.err;
  writeFile(path("envelope.json"), sign.out);
  std::string tampered = sign.out;
  tampered[tampered.find("\"manifest\":\"") + 20] ^= 0x01;
  writeFile(path("tampered.json"), tampered);
  writeFile(path("huge.json"), std::string(1'048'577, ' '));
  std::string shortKey = platform::base64Encode(std::vector<std::uint8_t>(31, 7));

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* printed;
  };
  const Case cases[] = {
      {"otherKey", {"--public-key", otherKey, path("envelope.json")}, "invalidSignature\n"},
      {"tampered", {"--public-key", publicKey, path("tampered.json")}, "invalidSignature\n"},
      {"installedSameBuild",
       {"--public-key", publicKey, "--build", "37", "--os", "14.2.1", path("envelope.json")},
       "staleBuild\n"},
      {"olderSystem",
       {"--public-key", publicKey, "--os", "12.7.6", path("envelope.json")},
       "incompatibleOS\n"},
      {"otherOrigin",
       {"--public-key", publicKey, "--os", "14", "--origin", "https://mirror.example.net",
        path("envelope.json")},
       "invalidURL\n"},
      {"manualExpected",
       {"--public-key", publicKey, "--manual", path("envelope.json")},
       "invalidManifest\n"},
      {"key31Bytes", {"--public-key", shortKey, path("envelope.json")}, "invalidEnvelope\n"},
      {"tooLarge", {"--public-key", publicKey, path("huge.json")}, "invalidEnvelope\n"},
      {"emptyInput", {"--public-key", publicKey, "-"}, "invalidEnvelope\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"verify"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProcessResult r = tool(arguments);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.printed);
  }
}

TEST_F(ReleaseTool, SignRefusesManifestsClientsWouldRefuse) {
  keygen();
  struct Case {
    const char* name;
    ManifestText manifest;
    const char* failure;
  };
  const Case cases[] = {
      {"foreignHost", ManifestText::feed().setString("url", "https://cdn.example.org/Vexilo.dmg"),
       "invalidURL"},
      {"upperCaseDigest", ManifestText::feed().setString("sha256", std::string(64, 'A')),
       "invalidDigest"},
      {"buildAsText", ManifestText::feed().set("build", "\"37\""), "invalidManifest"},
      {"repeatedKey", ManifestText::feed().append("url", "\"https://evil.example/x\""),
       "invalidManifest"},
      {"buildZero", ManifestText::feed().set("build", "0"), "invalidManifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = tool({"sign", "--key", path("release.pem"), manifestFile(c.manifest)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no envelope for a refused manifest";
    EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
  }
}

TEST_F(ReleaseTool, SignChecksAgainstTheGivenOriginAndNoSystemLimit) {
  std::string publicKey = keygen();
  ManifestText manifest = ManifestText::feed()
                              .setString("url", "https://mirror.example.net:8443/V.dmg")
                              .setString("minOS", "999");
  ProcessResult refused = tool({"sign", "--key", path("release.pem"), manifestFile(manifest)});
  EXPECT_EQ(refused.status, 1);
  ProcessResult sign = tool({"sign", "--key", path("release.pem"), "--origin",
                             "https://mirror.example.net:8443", manifestFile(manifest)});
  ASSERT_EQ(sign.status, 0) << sign.err;
  writeFile(path("envelope.json"), sign.out);
  ProcessResult verify = tool({"verify", "--public-key", publicKey, "--os", "999", "--origin",
                               "https://mirror.example.net:8443", path("envelope.json")});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

TEST_F(ReleaseTool, KeyFromOpenSSLSigns) {
  std::string openssl = findProgram("openssl");
  if (openssl.empty()) {
    GTEST_SKIP() << "openssl command not on PATH (scripts/install-deps.sh installs it)";
  }
  ASSERT_EQ(runProcess({openssl, "genpkey", "-algorithm", "ed25519", "-out", path("o.pem")}).status,
            0);
  ProcessResult publicKey = tool({"public-key", path("o.pem")});
  ASSERT_EQ(publicKey.status, 0);
  ProcessResult sign = tool({"sign", "--key", path("o.pem"), manifestFile(ManifestText::feed())});
  ASSERT_EQ(sign.status, 0) << sign.err;
  writeFile(path("envelope.json"), sign.out);
  ProcessResult verify = tool({"verify", "--public-key", publicKey.out.substr(0, 44), "--os",
                               "14.2.1", path("envelope.json")});
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_TRUE(verify.out.starts_with("ok ")) << verify.out;
}

TEST_F(ReleaseTool, ManualManifestsRoundTrip) {
  std::string publicKey = keygen();
  ProcessResult sign = tool(
      {"sign", "--key", path("release.pem"), "--manual", manifestFile(ManifestText::manual())});
  ASSERT_EQ(sign.status, 0) << sign.err;
  writeFile(path("manual.json"), sign.out);
  ProcessResult verify = tool(
      {"verify", "--public-key", publicKey, "--os", "14.2.1", "--manual", path("manual.json")});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out, "ok schema=1 type=manual-bundle-v1 version=2.7.4 build=37 bundleID=" +
                            std::string(build::applicationBundleID) +
                            " bundleSHA256=" + kBundleDigest + " minOS=13.0\n");
  ProcessResult extraKey = tool({"sign", "--key", path("release.pem"), "--manual",
                                 manifestFile(ManifestText::manual().setString("notes", ""))});
  EXPECT_EQ(extraKey.status, 1);
  EXPECT_NE(extraKey.err.find("invalidManifest"), std::string::npos);
}

TEST_F(ReleaseTool, UsageErrorsExitWith2) {
  std::string publicKey = keygen();
  writeFile(path("envelope.json"), "{}");
  writeFile(path("not-a-key.pem"), "hello");
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"keygen"},
      {"keygen", "--out"},
      {"public-key"},
      {"public-key", path("not-a-key.pem")},
      {"public-key", path("missing.pem")},
      {"sign", path("m.json")},
      {"sign", "--key", path("release.pem")},
      {"sign", "--key", path("release.pem"), path("missing.json")},
      {"sign", "--key", path("release.pem"), "--manual", "--origin", "https://x.example",
       path("m.json")},
      {"verify", path("envelope.json")},
      {"verify", "--public-key", "not base64!", path("envelope.json")},
      {"verify", "--public-key", publicKey, "--build", "3x", path("envelope.json")},
      {"verify", "--public-key", publicKey, "--os", "1.2.3.4", path("envelope.json")},
      {"verify", "--public-key", publicKey, "--os", "", path("envelope.json")},
      {"verify", "--public-key", publicKey, "--public-key", publicKey, path("envelope.json")},
      {"verify", "--public-key", publicKey, "--unknown", path("envelope.json")},
      {"verify", "--public-key", publicKey, path("envelope.json"), path("envelope.json")},
      {"verify", "--public-key", publicKey, path("missing.json")},
  };
  for (const auto& arguments : cases) {
    std::string line;
    for (const auto& a : arguments) {
      line += a + " ";
    }
    SCOPED_TRACE(line);
    ProcessResult r = tool(arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
}

// Runs `work` on a thread whose stack is memory of the test's own, and
// returns that memory as the thread left it.
std::string stackAfter(const std::function<void()>& work) {
  constexpr std::size_t kStackBytes = 1 << 20;
  void* memory = std::aligned_alloc(4096, kStackBytes);
  std::memset(memory, 0, kStackBytes);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, memory, kStackBytes);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  std::string stack(static_cast<const char*>(memory), kStackBytes);
  std::free(memory);
  return stack;
}

TEST_F(ReleaseTool, KeyTextIsLeftOnNoStack) {
  keygen();
  writeFile(path("m.json"), ManifestText::feed().text());
  // The part of the PEM text that differs from key to key (the start is the
  // same for every Ed25519 key).
  const std::string secret = pemBody(readFile(path("release.pem"))).substr(24);
  const std::vector<std::vector<std::string>> commands = {
      {"public-key", path("release.pem")},
      {"sign", "--key", path("release.pem"), path("m.json")},
      {"keygen", "--out", path("fresh.pem")},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    std::ostringstream out;
    std::ostringstream err;
    int status = 0;
    std::string stack = stackAfter([&] { status = release::run(command, out, err); });
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(stack.find(secret), std::string::npos);
    if (command[0] == "keygen") {
      std::string fresh = pemBody(readFile(path("fresh.pem"))).substr(24);
      EXPECT_EQ(stack.find(fresh), std::string::npos);
    }
  }
}

// A key file that cannot be written whole goes again, but only while its
// name still leads to the file that was created.
TEST_F(ReleaseTool, HalfWrittenKeyIsRemovedOnlyWhileItIsTheCreatedFile) {
  const std::string pem =
      "-----BEGIN PRIVATE KEY-----\n" + std::string(64, 'K') + "\n-----END PRIVATE KEY-----\n";
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced meanwhile" : "still the created file");
    const std::string key = path(replaced ? "replaced.pem" : "kept.pem");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Writes past 16 bytes fail (EFBIG) in this process alone.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {
        16, 16
      };
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::function<void()> swap;
      if (replaced) {
        swap = [&] {
          std::rename(key.c_str(), (key + ".moved").c_str());
          std::ofstream(key) << "theirs";
        };
      }
      ::_exit(release::writeNewKeyFile(key, pem, swap) == release::KeyFileOutcome::cannotWrite ? 0
                                                                                               : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (replaced) {
      EXPECT_EQ(readFile(key), "theirs");
    } else {
      EXPECT_FALSE(fs::exists(key));
    }
  }
}

// A pipe named as the key: no writer ever comes, and a tool that waited for
// one would wait forever.
TEST_F(ReleaseTool, KeyFileThatIsAPipeIsRefusedWithoutWaiting) {
  const fs::path pipe = dir_ / "key.pem";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string manifest = manifestFile(ManifestText::feed());
  const std::vector<std::vector<std::string>> commands = {
      {"public-key", pipe.string()},
      {"sign", "--key", pipe.string(), manifest},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const fs::path err = dir_ / "err";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (errFd < 0 || quiet < 0 || ::dup2(errFd, 2) < 0 || ::dup2(quiet, 1) < 0) {
        ::_exit(127);
      }
      std::vector<std::string> argv = command;
      argv.insert(argv.begin(), kTool);
      execChild(argv, {{"HOME", dir_.path().string()}, {"OPENSSL_CONF", "/dev/null"}});
    }
    int status = 0;
    EXPECT_FALSE(childWaited(child, pipe, status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(readFile(err),
              "vexilo-release: cannot read an Ed25519 private key from " + pipe.string() + "\n");
  }
}

}  // namespace
}  // namespace vexilo::test
