// "--install-update" end to end: the program built with test settings (its
// own release key, the origin https://localhost) against the loopback HTTPS
// server on port 443, inside a network namespace of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/PropertyList.h"
#include "tests/support/Background.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/Process.h"
#include "tests/support/ReleaseKit.h"
#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;

const fs::path kTestBundle = VEXILO_TEST_SETTINGS_BUNDLE_DIR;
constexpr const char* kOrigin = VEXILO_TEST_UPDATE_ORIGIN;
constexpr const char* kStagingRefused =
    "install=failed подготовка: подготовка через произвольный путь отключена до внедрения "
    "закрытой операции\n";

class InstallUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loopback host names must pass this check before the server below binds port 443 on them.
    VEXILO_REQUIRE_PRIVATE_LOOPBACK(test::loopbackHostNames());
    test::HttpsTestServer::Options options;
    options.port = 443;
    server_ = std::make_unique<test::HttpsTestServer>(options);
    VEXILO_REQUIRE_SERVER(*server_);
    ASSERT_TRUE(fs::exists(kTestBundle / "Contents/MacOS/Vexilo"))
        << "the test-settings program is missing; build the vexilo_test_bundle target";
    // A copy of the bundle, so that a test may change its Info.plist.
    fs::create_directories(bundle_ / "Contents/MacOS");
    // Only the executable, Info.plist and the update plugin are copied, so a correct run leaves
    // exactly Info.plist, MacOS and PlugIns under Contents, as the first test checks.
    fs::copy_file(kTestBundle / "Contents/MacOS/Vexilo", bundle_ / "Contents/MacOS/Vexilo");
    fs::copy_file(kTestBundle / "Contents/Info.plist", bundle_ / "Contents/Info.plist");
    fs::create_directories(bundle_ / "Contents/PlugIns");
    fs::copy_file(kTestBundle / "Contents/PlugIns/libvexilo-update.so",
                  bundle_ / "Contents/PlugIns/libvexilo-update.so");

    // 2 MiB plus 5 is 2,097,157 bytes, not a multiple of any power-of-two chunk size. The returned
    // digest becomes the manifest's sha256, and tests that want a mismatch overwrite it.
    imageDigest_ = test::writeRandomFile(server_->root() / "image.dmg", 2 * 1024 * 1024 + 5);
    // The file query names what the server serves. imageRequests counts log lines that start with
    // "GET /image.dmg", so this path must keep that prefix.
    fields_.url = std::string(kOrigin) + "/image.dmg?file=image.dmg";
    fields_.sha256 = imageDigest_;
    fields_.bundleID = build::applicationBundleID;
  }

  // Replaces only CFBundleVersion in the copied bundle and keeps every other key. An ASSERT
  // failing here returns only from this helper, so the calling test carries on and fails later.
  void setBundleVersion(const std::string& text) {
    auto info = platform::readPropertyListFile(bundle_ / "Contents/Info.plist");
    ASSERT_TRUE(info && info->dictionary());
    platform::PlistDictionary dict = *info->dictionary();
    dict["CFBundleVersion"] = text;
    ASSERT_TRUE(platform::writePropertyListFile(bundle_ / "Contents/Info.plist", dict));
  }

  // The feed address of the envelope of `fields`, signed with the test
  // bundle's release key.
  std::string serveFeed(const test::ManifestFields& fields) {
    // If signing fails, EXPECT_TRUE records it and an empty feed.json is written, so the program
    // then fails at the feed stage and the test is not cut short.
    auto envelope = test::signManifest(test::manifestJSON(fields), VEXILO_TEST_RELEASE_KEY_FILE,
                                       kOrigin, work_.path());
    EXPECT_TRUE(envelope);
    std::ofstream(server_->root() / "feed.json", std::ios::binary) << envelope.value_or("");
    return std::string(kOrigin) + "/feed?file=feed.json";
  }

  // HOME and TMPDIR point at fixture directories, and a non-empty tmp overrides TMPDIR.
  // SSL_CERT_FILE names the test CA and SSL_CERT_DIR is removed from the environment.
  test::ProcessResult install(const std::string& feed, const fs::path& tmp = fs::path()) {
    return test::runProcess(
        {(bundle_ / "Contents/MacOS/Vexilo").string(), "--install-update", "--feed", feed},
        {{"HOME", home_.path().string()},
         {"TMPDIR", tmp.empty() ? tmp_.path().string() : tmp.string()},
         {"SSL_CERT_FILE", server_->caFile().string()},
         {"SSL_CERT_DIR", test::kUnset}});
  }

  int imageRequests() const {
    int count = 0;
    for (const auto& line : server_->log()) {
      // rfind at position 0 works as a prefix test: it gives 0 only when the line begins with the
      // request.
      count += line.rfind("GET /image.dmg", 0) == 0 ? 1 : 0;
    }
    return count;
  }

  std::unique_ptr<test::HttpsTestServer> server_;
  test::TempDir home_;
  test::TempDir tmp_;
  test::TempDir work_;
  test::TempDir app_;
  fs::path bundle_ = app_.path() / "Vexilo.app";
  test::ManifestFields fields_;
  std::string imageDigest_;
};

TEST_F(InstallUpdateTest, NewerReleaseIsDownloadedVerifiedAndStopsAtStaging) {
  auto result = install(serveFeed(fields_));
  // The release is newer than the running build, so the image is fetched once and verified. The
  // program then stops with status 2 on the staging refusal line, before touching the bundle.
  EXPECT_EQ(result.out, kStagingRefused);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(imageRequests(), 1);

  // The image stays, in one private directory of its own.
  auto left = test::entriesOf(tmp_.path());
  ASSERT_EQ(left.size(), 1u);
  // The folder name is vexilo-update- followed by exactly eight letters or digits.
  EXPECT_TRUE(std::regex_match(left[0], std::regex("vexilo-update-[A-Za-z0-9]{8}"))) << left[0];
  EXPECT_EQ(test::entriesOf(tmp_ / left[0]), std::vector<std::string>{"image.dmg"});
  EXPECT_EQ(test::readFile(tmp_ / left[0] / "image.dmg"),
            test::readFile(server_->root() / "image.dmg"));
  // Nothing of the bundle was touched.
  EXPECT_EQ(test::entriesOf(bundle_ / "Contents"),
            (std::vector<std::string>{"Info.plist", "MacOS", "PlugIns"}));
}

TEST_F(InstallUpdateTest, WrongImageHashLeavesNothing) {
  // Sixty-four 'e' digits cannot be the digest of the random image. The image is still requested
  // once, and its folder is removed afterwards, so TMPDIR ends up empty.
  fields_.sha256 = std::string(64, 'e');
  auto result = install(serveFeed(fields_));
  EXPECT_EQ(result.out, "install=failed контрольная сумма: хеш DMG не совпадает\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(imageRequests(), 1);
  EXPECT_EQ(test::entriesOf(tmp_.path()), std::vector<std::string>{});
}

TEST_F(InstallUpdateTest, NothingNewerIsUpToDateWithoutDownloading) {
  // Giving the release the program's own version and build means nothing is newer. The program
  // exits 0 without requesting the image.
  fields_.version = build::version;
  fields_.build = build::buildNumber;
  auto result = install(serveFeed(fields_));
  EXPECT_EQ(result.out, "install=uptodate\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(imageRequests(), 0);
  EXPECT_EQ(test::entriesOf(tmp_.path()), std::vector<std::string>{});
}

TEST_F(InstallUpdateTest, FailuresBeforeAnyImageIsWritten) {
  struct Case {
    const char* name;
    // The running bundle's CFBundleVersion.
    std::string bundleVersion;
    std::string line;
    int imageRequests;
  };
  const std::string untrusted =
      "install=failed загрузка: нет доверенного ключа, конверта или номера установленной сборки\n";
  // The installed build number in plain decimal. The cases decorate it with a leading "0" or "+",
  // or leave it empty, and each of these is refused before any request.
  const std::string installed = std::to_string(build::buildNumber);
  const Case cases[] = {
      {"build written with a leading zero", "0" + installed, untrusted, 0},
      {"build written with a plus sign", "+" + installed, untrusted, 0},
      {"no build number", "", untrusted, 0},
      // The feed check judged the release against this program's own build;
      // the download judges it again against the installed bundle's number.
      {"installed build already newer", std::to_string(fields_.build + 1),
       "install=failed загрузка: проверка или загрузка отклонена: staleBuild\n", 0},
  };
  // The feed is signed once and reused. Only the bundle's Info.plist changes from case to case,
  // and each case sets it again, so the order of the cases does not matter.
  std::string feed = serveFeed(fields_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setBundleVersion(c.bundleVersion);
    auto result = install(feed);
    EXPECT_EQ(result.out, c.line);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(imageRequests(), c.imageRequests);
    EXPECT_EQ(test::entriesOf(tmp_.path()), std::vector<std::string>{});
  }
}

TEST_F(InstallUpdateTest, FeedFailureAndMissingTemporaryDirectory) {
  auto plain = install("http://localhost/feed?file=feed.json");
  EXPECT_EQ(plain.out, "install=failed загрузка: требуется HTTPS\n");
  EXPECT_EQ(plain.status, 2);

  // tmp_/absent is never created, so the download fails with the system's ENOENT text and no image
  // request is made.
  auto noTmp = install(serveFeed(fields_), tmp_ / "absent");
  EXPECT_EQ(
      noTmp.out,
      "install=failed загрузка: проверка или загрузка отклонена: No such file or directory\n");
  EXPECT_EQ(noTmp.status, 2);
  EXPECT_EQ(imageRequests(), 0);
}

// Interrupted while the image comes in, the program takes its download
// folder with it and ends by the signal, as a shell expects of it.
TEST_F(InstallUpdateTest, InterruptedDownloadLeavesNothing) {
  // One byte at a time: the transfer is still running whenever the signal
  // comes.
  fields_.url = std::string(kOrigin) + "/image.dmg?file=image.dmg&trickle=0.05";
  // The trickle query slows the image. The feed is built once and shared by all three signals.
  const std::string feed = serveFeed(fields_);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const int requestsBefore = imageRequests();
    // The child sends its stdout to /dev/null and runs the program with the same environment as
    // install(). The parent keeps the pid to signal and reap it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      test::execChild(
          {(bundle_ / "Contents/MacOS/Vexilo").string(), "--install-update", "--feed", feed},
          {{"HOME", home_.path().string()},
           {"TMPDIR", tmp_.path().string()},
           {"SSL_CERT_FILE", server_->caFile().string()},
           {"SSL_CERT_DIR", test::kUnset}});
    }
    // Under way: the image is being written and the server is sending it.
    auto downloading = [&] {
      // The transfer counts as under way only once some folder holds image.dmg and the server has
      // logged a new image request since this iteration began. Only then is the signal sent.
      for (const auto& name : test::entriesOf(tmp_.path())) {
        if (fs::exists(tmp_ / name / "image.dmg") && imageRequests() > requestsBefore) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(test::waitUntil(downloading, std::chrono::seconds(60)));
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    // waitpid with WNOHANG is polled for up to 60 s so that a hung child cannot block the test. On
    // timeout the child is killed with SIGKILL and reaped, and ended stays false.
    bool ended = test::waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                 std::chrono::seconds(60));
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended);
    // The child must end by the very signal it was sent, not by exit(). A shell relies on that to
    // tell an interrupt from a failure.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(test::entriesOf(tmp_.path()), std::vector<std::string>{});
    // TMPDIR is emptied and made again so that the next signal's check sees only its own new
    // folder.
    fs::remove_all(tmp_.path());
    fs::create_directory(tmp_.path());
  }
}

// What runs before left, kill -9 included, goes at the next run once it is
// a day old, even when there is nothing to download.
TEST_F(InstallUpdateTest, StaleDownloadFoldersGoAtTheNextRun) {
  // 25 hours back is more than a day, so only the folder stamped with this time counts as stale.
  const auto old = std::chrono::system_clock::now() - std::chrono::hours(25);
  const timespec stamp{std::chrono::system_clock::to_time_t(old), 0};
  const timespec both[2] = {stamp, stamp};
  for (const char* name : {"vexilo-update-Old00001", "vexilo-update-Recent01"}) {
    fs::create_directory(tmp_ / name);
    std::ofstream(tmp_ / name / "image.dmg", std::ios::binary) << "an image";
  }
  for (const char* path : {"vexilo-update-Old00001/image.dmg", "vexilo-update-Old00001"}) {
    // The access and modification times of both the image and its folder are set to the old stamp.
    // AT_SYMLINK_NOFOLLOW means a link's own times would be changed, not its target's.
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp_ / path).c_str(), both, AT_SYMLINK_NOFOLLOW), 0);
  }
  fields_.version = build::version;
  fields_.build = build::buildNumber;
  auto result = install(serveFeed(fields_));
  EXPECT_EQ(result.out, "install=uptodate\n");
  EXPECT_EQ(result.status, 0);
  // Only the stale folder goes; the recent folder and its image stay, even though the run found
  // nothing to download.
  EXPECT_EQ(test::entriesOf(tmp_.path()), std::vector<std::string>{"vexilo-update-Recent01"});
  EXPECT_EQ(test::entriesOf(tmp_ / "vexilo-update-Recent01"),
            std::vector<std::string>{"image.dmg"});
}

}  // namespace
}  // namespace vexilo
