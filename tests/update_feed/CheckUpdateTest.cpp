// "--check-update" end to end: the program built with test settings (its own
// release key and a loopback origin) against the loopback HTTPS server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/PropertyList.h"
#include "core/UniqueFd.h"
#include "platform/UserDefaults.h"
#include "tests/support/Files.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/Process.h"
#include "tests/support/PropertyListSamples.h"
#include "tests/support/ReleaseKit.h"
#include "tests/support/TempDir.h"
#include "update/check/UpdateFeed.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;

// Bundle built with the test settings; SetUp copies its program and plug-in per test, while
// kProductProgram is the program of the regular bundle, run only by the test for a build without a
// release key.
const fs::path kTestBundle = VEXILO_TEST_SETTINGS_BUNDLE_DIR;
const fs::path kProductProgram = fs::path(VEXILO_TEST_BUNDLE_DIR) / "Contents/MacOS/Vexilo";
// Origin the manifests are signed for and under which the download address in fields_ is built.
constexpr const char* kOrigin = VEXILO_TEST_UPDATE_ORIGIN;

class CheckUpdateTest : public ::testing::Test {
 protected:
  // Each test gets a fresh bundle under app_ holding only the program, the update plug-in and a
  // rewritten Info.plist, so what one test writes never reaches another.
  void SetUp() override {
    VEXILO_REQUIRE_SERVER(server_);
    ASSERT_TRUE(fs::exists(kTestBundle / "Contents/MacOS/Vexilo"))
        << "the test-settings program is missing; build the vexilo_test_bundle target";
    // A copy of the bundle, so that each test writes its own Info.plist.
    fs::create_directories(bundle_ / "Contents/MacOS");
    fs::copy_file(kTestBundle / "Contents/MacOS/Vexilo", bundle_ / "Contents/MacOS/Vexilo");
    fs::create_directories(bundle_ / "Contents/PlugIns");
    fs::copy_file(kTestBundle / "Contents/PlugIns/libvexilo-update.so",
                  bundle_ / "Contents/PlugIns/libvexilo-update.so");
    // Start with no VXUpdateFeedURL at all, so the only feeds are the ones a test passes with
    // --feed or writes into the defaults or Info.plist.
    writeInfoPlist({});
    fields_.url = std::string(kOrigin) + "/vexilo-2.8.0.dmg";
    fields_.bundleID = build::applicationBundleID;
  }

  // Always starts from the test bundle's own Info.plist, so each call replaces the previous one;
  // nullopt removes the key, while an empty string writes an empty value, which the program counts
  // as no feed.
  void writeInfoPlist(std::optional<std::string> feed) {
    auto info = platform::readPropertyListFile(kTestBundle / "Contents/Info.plist");
    ASSERT_TRUE(info && info->dictionary());
    platform::PlistDictionary dict = *info->dictionary();
    if (feed) {
      dict["VXUpdateFeedURL"] = *feed;
    } else {
      dict.erase("VXUpdateFeedURL");
    }
    ASSERT_TRUE(platform::writePropertyListFile(bundle_ / "Contents/Info.plist", dict));
  }

  void writeUserDefault(const std::string& feed) {
    // The defaults file lives under home_, the same HOME that check() hands the child process, so
    // the program reads exactly this file.
    platform::UserDefaults defaults(
        platform::UserDefaults::fileForDomain(home_.path().string(), build::applicationBundleID));
    ASSERT_TRUE(defaults.set("VXUpdateFeedURL", feed));
  }

  // Serves the envelope of `fields` signed with the test bundle's release key
  // as NAME, and returns its feed address.
  std::string serve(const std::string& name, const test::ManifestFields& fields,
                    const fs::path& keyFile = VEXILO_TEST_RELEASE_KEY_FILE) {
    // A failed signing is reported through EXPECT and then an empty file is served, so the test
    // goes on and also fails on the program's output.
    auto envelope = test::signManifest(test::manifestJSON(fields), keyFile, kOrigin, work_.path());
    EXPECT_TRUE(envelope);
    std::ofstream(server_.root() / name, std::ios::binary) << envelope.value_or("");
    return server_.url("/feed?file=" + name);
  }

  test::ProcessResult check(std::vector<std::string> args, const fs::path& program = fs::path()) {
    // The program path becomes the first argument; an empty program means the copied test bundle's
    // own program.
    args.insert(args.begin(),
                program.empty() ? (bundle_ / "Contents/MacOS/Vexilo").string() : program.string());
    // HOME points at the test's home, SSL_CERT_FILE trusts the loopback server's CA, and
    // SSL_CERT_DIR is unset so no other directory of certificates is consulted.
    return test::runProcess(args, {{"HOME", home_.path().string()},
                                   {"SSL_CERT_FILE", server_.caFile().string()},
                                   {"SSL_CERT_DIR", test::kUnset}});
  }

  // The program's log under the test home; an empty string means nothing was logged.
  std::string log() const { return test::readLog(home_.path()); }

  // The answer for the newer release of fields_, and for a feed that offers
  // nothing newer than this build.
  std::string available() const {
    // One stdout line with fields_'s version, build and download address, followed by a newline.
    return "check=available version=" + fields_.version +
           " build=" + std::to_string(fields_.build) + " url=" + fields_.url + "\n";
  }
  static std::string upToDate() {
    return std::string("check=uptodate version=") + build::version +
           " build=" + std::to_string(build::buildNumber) + "\n";
  }
  // This build's own release.
  test::ManifestFields sameRelease() const {
    // A copy of fields_, so the address and bundle identifier stay the same and only version and
    // build become this build's.
    test::ManifestFields same = fields_;
    same.version = build::version;
    same.build = build::buildNumber;
    return same;
  }

  test::HttpsTestServer server_;
  test::TempDir home_;
  test::TempDir work_;
  test::TempDir app_;
  // Initialised from app_, which is declared before it; moving this member above app_ would read a
  // TempDir that is not yet constructed.
  fs::path bundle_ = app_.path() / "Vexilo.app";
  test::ManifestFields fields_;
};

TEST_F(CheckUpdateTest, NewerReleaseIsAvailable) {
  auto result = check({"--check-update", "--feed", serve("new.json", fields_)});
  EXPECT_EQ(result.out, available());
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // A newer release leaves the log empty: only an up-to-date result is logged.
  EXPECT_EQ(log(), "");
}

TEST_F(CheckUpdateTest, SameOrLowerBuildIsUpToDateAndLogged) {
  struct Case {
    std::string version;
    std::int64_t build;
  };
  // Only the build number orders releases: an older one may carry any version.
  for (const Case& c :
       {Case{build::version, build::buildNumber}, Case{"1.0", build::buildNumber - 1}}) {
    fields_.version = c.version;
    fields_.build = c.build;
    // Both iterations serve the same file name, so the second overwrites the first feed.
    auto result = check({"--check-update", "--feed", serve("feed.json", fields_)});
    EXPECT_EQ(result.out, upToDate()) << c.build;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // Only the end of the last log line is compared: a log line ends in this text after a prefix
    // closed by "]", and the log keeps the first iteration's line too.
    std::string expected = "] update check: актуально (свой build " +
                           std::to_string(build::buildNumber) + ", в фиде " + c.version +
                           " build " + std::to_string(c.build) + ")\n";
    std::string written = log();
    // Keeps substr below from throwing when the log is shorter than the expected line.
    ASSERT_GE(written.size(), expected.size());
    EXPECT_EQ(written.substr(written.size() - expected.size()), expected);
  }
}

TEST_F(CheckUpdateTest, FailuresArePrintedWithTheirStep) {
  test::TempDir other;
  // A key pair other than the test bundle's release key; an envelope signed with it is refused as
  // invalidSignature.
  ASSERT_TRUE(test::makeReleaseKey(other / "other.pem"));
  struct Case {
    const char* name;
    std::string feed;
    std::string line;
  };
  // The same loopback port over plain http, refused before any request is sent.
  const std::string plain = "http://localhost:" + std::to_string(server_.port()) + "/feed";
  const Case cases[] = {
      {"foreign signature", serve("foreign.json", fields_, other / "other.pem"),
       "check=failed фид: подпись или манифест недействительны: invalidSignature"},
      {"plain http", plain, "check=failed загрузка: требуется HTTPS"},
      {"not found", server_.url("/feed?status=404"),
       "check=failed загрузка: недопустимый ответ или превышен лимит размера"},
      {"empty", server_.url("/feed"), "check=failed загрузка: пустой ответ"},
      {"not an envelope", server_.url("/feed?bytes=3"),
       "check=failed фид: подпись или манифест недействительны: invalidEnvelope"},
  };
  // Every failure goes to stdout with exit status 2 and nothing on stderr.
  for (const Case& c : cases) {
    auto result = check({"--check-update", "--feed", c.feed});
    EXPECT_EQ(result.out, c.line + "\n") << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.status, 2) << c.name;
  }
  // Failures are not written to the log.
  EXPECT_EQ(log(), "");
}

TEST_F(CheckUpdateTest, HttpFeedIsNeverContacted) {
  auto result = check(
      {"--check-update", "--feed", "http://localhost:" + std::to_string(server_.port()) + "/feed"});
  EXPECT_EQ(result.out, "check=failed загрузка: требуется HTTPS\n");
  // No connection reaches the server: the scheme is refused before any transfer starts.
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(CheckUpdateTest, UnreachableFeedGivesLibcurlsDescription) {
  // A port that was free a moment ago: nobody listens there.
  UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port zero in the zeroed address lets the kernel pick a free loopback port, which getsockname
  // then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  // Closing the socket leaves that port with nobody listening, so the connection is refused.
  probe.reset();
  auto result = check({"--check-update", "--feed",
                       "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/feed"});
  EXPECT_EQ(result.status, 2);
  // rfind at position 0 checks that the line starts with the download failure prefix; libcurl's
  // own text follows it.
  EXPECT_EQ(result.out.rfind("check=failed загрузка: ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("Couldn't connect to server"), std::string::npos) << result.out;
}

TEST_F(CheckUpdateTest, NoFeedAnywhere) {
  // No --feed, an Info.plist without the key (from SetUp) and no defaults file.
  auto result = check({"--check-update"});
  EXPECT_EQ(result.out,
            "check=failed фид не настроен: задайте VXUpdateFeedURL в Info.plist или в defaults\n");
  EXPECT_EQ(result.status, 2);
}

TEST_F(CheckUpdateTest, FeedArgumentPlacement) {
  std::string newer = serve("new.json", fields_);
  std::string current = serve("same.json", sameRelease());
  // The configured feed offers this build's release, so any case that falls back to it prints
  // upToDate().
  writeUserDefault(current);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  // --feed works before or after the mode; a trailing --feed with no value is ignored, so the
  // configured feed applies; given twice, the first pair wins.
  const Case cases[] = {
      {"after the mode", {"--check-update", "--feed", newer}, available()},
      {"before the mode", {"--feed", newer, "--check-update"}, available()},
      {"last argument: the configured feed", {"--check-update", "--feed"}, upToDate()},
      {"twice: the first pair",
       {"--feed", newer, "--check-update", "--feed", current},
       available()},
      {"twice, other order", {"--feed", current, "--check-update", "--feed", newer}, upToDate()},
  };
  for (const Case& c : cases) {
    auto result = check(c.args);
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.status, 0) << c.name;
  }
}

// Order checked step by step: --feed over the user default over Info.plist, where values that are
// no address are passed over.
TEST_F(CheckUpdateTest, FeedAddressSourcesInOrder) {
  std::string newer = serve("new.json", fields_);
  std::string current = serve("same.json", sameRelease());

  // Info.plist alone.
  writeInfoPlist(newer);
  EXPECT_EQ(check({"--check-update"}).out, available());
  // An empty user default is passed over.
  writeUserDefault("");
  EXPECT_EQ(check({"--check-update"}).out, available());
  // A user default wins over Info.plist.
  writeUserDefault(current);
  EXPECT_EQ(check({"--check-update"}).out, upToDate());
  // An override that is no address falls back to the user default.
  EXPECT_EQ(check({"--check-update", "--feed", "not an address"}).out, upToDate());
  // A relative reference is an address: the one the user gave, refused for
  // what it is rather than passed over for another feed.
  EXPECT_EQ(check({"--check-update", "--feed", "feed.json"}).out,
            "check=failed загрузка: требуется HTTPS\n");
  // With a single slash after the scheme, this still counts as an address and is refused as not
  // HTTPS instead of falling back.
  EXPECT_EQ(check({"--check-update", "--feed", "https:/localhost/feed"}).out,
            "check=failed загрузка: требуется HTTPS\n");
  // The override wins over both.
  EXPECT_EQ(check({"--check-update", "--feed", newer}).out, available());
  // Info.plist values that are not addresses count as none.
  writeUserDefault("::");
  writeInfoPlist("");
  EXPECT_EQ(check({"--check-update"}).out,
            "check=failed фид не настроен: задайте VXUpdateFeedURL в Info.plist или в defaults\n");
}

// The program starts with defaults, or an Info.plist of its own, that nest
// or unfold past the limits of every property list read: such a file is
// unreadable, like any other, and the program goes on without it.
TEST_F(CheckUpdateTest, PropertyListsPastTheLimitsReadAsNone) {
  // Info.plist offers the newer release and the unreadable defaults would have named the current
  // one, so available() shows the defaults were dropped whole.
  std::string newer = serve("new.json", fields_);
  std::string current = serve("same.json", sameRelease());
  writeInfoPlist(newer);
  const fs::path defaultsFile =
      platform::UserDefaults::fileForDomain(home_.path().string(), build::applicationBundleID);
  fs::create_directories(defaultsFile.parent_path());
  // Deep nesting in an XML and in a binary defaults file, and a binary file whose shared arrays
  // unfold past the limit; the XML one still carries a valid feed key.
  const std::string deepDefaults[] = {
      test::xmlPlist("<dict><key>VXUpdateFeedURL</key><string>" + current +
                     "</string><key>Deep</key>" + test::nestedArrays(1'000'000) + "</dict>"),
      test::nestedArraysBinary(100'000),
      test::sharedArraysBinary(40),
  };
  for (const std::string& bytes : deepDefaults) {
    std::ofstream(defaultsFile, std::ios::binary | std::ios::trunc) << bytes;
    auto result = check({"--check-update"});
    // The feed of Info.plist, as if there were no defaults.
    EXPECT_EQ(result.out, available());
    EXPECT_EQ(result.status, 0);
    // The program leaves the unreadable defaults file untouched rather than rewriting it.
    EXPECT_EQ(test::readFile(defaultsFile), bytes);
  }
  fs::remove(defaultsFile);

  // An Info.plist that is too deep is dropped whole, feed key included, so no feed is configured,
  // while --feed still works.
  std::ofstream(bundle_ / "Contents/Info.plist", std::ios::binary | std::ios::trunc)
      << test::xmlPlist("<dict><key>CFBundleIdentifier</key><string>" +
                        std::string(build::applicationBundleID) +
                        "</string><key>VXUpdateFeedURL</key><string>" + newer +
                        "</string><key>Deep</key>" + test::nestedArrays(1'000'000) + "</dict>");
  auto result = check({"--check-update"});
  EXPECT_EQ(result.out,
            "check=failed фид не настроен: задайте VXUpdateFeedURL в Info.plist или в defaults\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(check({"--check-update", "--feed", newer}).out, available());
}

TEST_F(CheckUpdateTest, ProgramWithoutAReleaseKeyNeverLooksForTheFeed) {
  // Runs only when the build carries no usable release key, as build::releaseKey fails to decode.
  if (decodeReleaseKey(build::releaseKey)) {
    GTEST_SKIP() << "this build carries a release key";
  }
  // Even an http feed, which would fail on its own, is not reached.
  auto result = check({"--check-update", "--feed", "http://localhost/feed"}, kProductProgram);
  EXPECT_EQ(result.out,
            "check=failed фид: обновления отключены: доверенный ключ выпуска ещё не встроен; "
            "обратитесь к разработчику\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 2);
}

}  // namespace
}  // namespace vexilo
