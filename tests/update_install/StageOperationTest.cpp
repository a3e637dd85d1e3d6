// The staging operation against the real loopback HTTPS server, on port 443
// of the update origin's host inside a network namespace of the test's own,
// with a real installed bundle and a real staging directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include "platform/PropertyList.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"
#include "update/install/UpdateStageOperation.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {

// Stands in for the mounting step that a later release adds: it records a
// mount point or a staged bundle the way that step must.
struct UpdateStageOperationProbe {
  // Each static member reads or sets private state of the operation. This compiles only because
  // UpdateStageOperation lets this struct reach those members.
  static const std::filesystem::path& directory(const UpdateStageOperation& operation) {
    return operation.directory;
  }
  static const std::filesystem::path& image(const UpdateStageOperation& operation) {
    return operation.image;
  }
  // The phase values these tests rely on: 0 after download, 1 after prepare, and 3 after a cleanup
  // that succeeded.
  static std::int64_t phase(const UpdateStageOperation& operation) { return operation.phase; }
  static void setMounted(UpdateStageOperation& operation, bool mounted) {
    // While this flag is true, cleanup refuses and leaves the whole directory in place.
    operation.mounted = mounted;
  }
  static void recordMount(UpdateStageOperation& operation, const std::filesystem::path& point) {
    operation.mount = point;
    // The identity is taken at the moment of recording, so the point must already exist. cleanup
    // later compares it against whatever is then at that path.
    operation.mountIdentity = UpdateStageOperation::identityOf(point).value();
  }
  static bool hasMount(const UpdateStageOperation& operation) {
    return operation.mount.has_value();
  }
  static void recordStagedBundle(UpdateStageOperation& operation) {
    // Records the identity of directory/Vexilo.app as it is now. The caller must create that
    // bundle first.
    operation.stageIdentity =
        UpdateStageOperation::identityOf(operation.directory / "Vexilo.app").value();
  }
  static bool hasStagedBundle(const UpdateStageOperation& operation) {
    return operation.stageIdentity.has_value();
  }
};

namespace {

namespace fs = std::filesystem;
using Probe = UpdateStageOperationProbe;
using test::HttpsTestServer;

// 2 MiB plus 3 bytes, so the image size is not a multiple of a power-of-two chunk.
constexpr std::size_t kImageBytes = 2 * 1024 * 1024 + 3;
// 2^30 bytes. With exactly this much free space prepare goes on; with one byte less it refuses for
// lack of room.
constexpr std::int64_t kOneGibibyte = 1'073'741'824;
// prepare's refusal once all of its checks have passed, so reaching this text shows that every
// check held.
const std::string kPrepareClosed =
    "подготовка: подготовка отключена: журнал и восстановление монтирования не реализованы";
// Returned by cleanup and by prepare once a recorded identity no longer matches the path.
const std::string kIdentityChanged = "подготовка: изменилась идентичность операции или цели";

class StageOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The origin's host is needed because the envelope's URL must name the real update origin on
    // port 443. Without that host the test is skipped.
    auto origin = test::originHostOn443();
    if (!origin) {
      GTEST_SKIP() << "the update origin " << build::updateOrigin << " is not on port 443";
    }
    host_ = *origin;
    VEXILO_REQUIRE_PRIVATE_LOOPBACK(test::loopbackHostNames());
    HttpsTestServer::Options options;
    options.root = images_.path();
    options.names = {host_};
    options.port = 443;
    server_ = std::make_unique<HttpsTestServer>(options);
    VEXILO_REQUIRE_SERVER(*server_);
    // Trusts the test CA for the fixture's lifetime; the ScopedEnvironment is destroyed along with
    // the fixture.
    trust_.emplace("SSL_CERT_FILE", server_->caFile().string());
    imageDigest_ = test::writeRandomFile(images_ / "image.dmg", kImageBytes);
    envelope_ = envelopeFor(imageDigest_);
    // The installed build is 36, so the envelope's release counts as newer unless a test rewrites
    // the target.
    writeTarget(target_, build::applicationBundleID, "36");
  }

  // An installed bundle: its Info.plist is all the operation reads of it.
  static void writeTarget(const fs::path& bundle, const std::string& identifier,
                          platform::PlistValue version) {
    fs::create_directories(bundle / "Contents/MacOS");
    // The version is a PlistValue, so a test can store it as a number rather than a string.
    platform::PlistDictionary info{{"CFBundleIdentifier", identifier},
                                   {"CFBundleVersion", std::move(version)}};
    ASSERT_TRUE(platform::writePropertyListFile(bundle / "Contents/Info.plist", info));
  }

  // A release of the served image, newer than the installed build 36.
  std::string envelopeFor(const std::string& sha256) const {
    return test::envelopeFor(test::ManifestText::feed()
                                 .setString("url", "https://" + host_ + "/image?file=image.dmg")
                                 .setString("sha256", sha256)
                                 .setString("minOS", "1")
                                 .text());
  }

  Result<std::unique_ptr<UpdateStageOperation>, StageError> download(
      const StageSeams* seams = nullptr) {
    return downloadFor(target_, seams);
  }

  Result<std::unique_ptr<UpdateStageOperation>, StageError> downloadFor(
      const fs::path& target, const StageSeams* seams = nullptr) {
    auto key = test::testPublicKey();
    // Uses the test public key, base_ as the parent of download folders, and an ephemeral HTTPS
    // configuration. seams stays null unless a test passes a pointer.
    return UpdateStageOperation::download(UpdateTrust::bytesOf(envelope_), key, target,
                                          base_.path(), platform::https::Configuration::ephemeral(),
                                          seams);
  }

  // The operation of a successful download; fails the test otherwise.
  std::unique_ptr<UpdateStageOperation> downloaded(const StageSeams* seams = nullptr) {
    auto operation = download(seams);
    if (!operation) {
      ADD_FAILURE() << "download failed: " << stageErrorText(operation.error());
      return nullptr;
    }
    // nullptr follows ADD_FAILURE, so callers must still ASSERT_TRUE on the result before using
    // it.
    return std::move(operation).value();
  }

  int imageRequests() const {
    int count = 0;
    for (const auto& line : server_->log()) {
      count += line.rfind("GET /image", 0) == 0 ? 1 : 0;
    }
    return count;
  }

  std::vector<std::string> leftBehind() const { return test::entriesOf(base_.path()); }

  std::string host_;
  test::TempDir images_;
  test::TempDir base_;
  test::TempDir apps_;
  fs::path target_ = apps_ / "Vexilo.app";
  std::unique_ptr<HttpsTestServer> server_;
  // The test CA, trusted for as long as the test runs.
  std::optional<test::ScopedEnvironment> trust_;
  std::string imageDigest_;
  std::string envelope_;
};

template <typename T>
std::string textOf(const Result<T, StageError>& result) {
  // An error becomes its text and success becomes "ok", so expectations compare plain strings.
  return result ? "ok" : stageErrorText(result.error());
}

TEST_F(StageOperationTest, DownloadBindsAFreshImageAndCleanupRemovesExactlyThat) {
  auto operation = downloaded();
  ASSERT_TRUE(operation);
  const fs::path directory = Probe::directory(*operation);
  const fs::path image = Probe::image(*operation);
  EXPECT_EQ(directory.parent_path(), base_.path());
  EXPECT_TRUE(
      std::regex_match(directory.filename().string(), std::regex("vexilo-update-[A-Za-z0-9]{8}")));
  EXPECT_EQ(image, directory / "image.dmg");
  EXPECT_EQ(test::readFile(image), test::readFile(images_ / "image.dmg"));
  EXPECT_EQ(Probe::phase(*operation), 0);
  EXPECT_EQ(imageRequests(), 1);
  // Ids must be version-4 UUIDs in upper case, with the variant digit 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(
      operation->id().text(),
      std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << operation->id().text();

  auto cleaned = operation->cleanup();
  EXPECT_EQ(textOf(cleaned), "ok");
  EXPECT_EQ(Probe::phase(*operation), 3);
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  // The installed bundle is the operation's to watch, never to change.
  EXPECT_TRUE(fs::exists(target_ / "Contents/Info.plist"));

  // The second cleanup finds the directory gone and names it. prepare after cleanup reports the
  // operation as used up.
  EXPECT_EQ(textOf(operation->cleanup()),
            "подготовка: объект операции исчез: " + directory.string());
  EXPECT_EQ(textOf(operation->prepare()), "подготовка: операция уже использована");
}

TEST_F(StageOperationTest, EveryOperationHasItsOwnId) {
  auto first = downloaded();
  auto second = downloaded();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->id() == second->id());
  EXPECT_NE(Probe::directory(*first), Probe::directory(*second));
  // An operation that goes away leaves its objects to whoever cleans up.
  const fs::path image = Probe::image(*first);
  // Destroying an operation does not remove its image; only cleanup does.
  first.reset();
  EXPECT_EQ(test::readFile(image), test::readFile(images_ / "image.dmg"));
}

TEST_F(StageOperationTest, PrepareRunsItsChecksOnceAndRefuses) {
  auto operation = downloaded();
  ASSERT_TRUE(operation);
  // prepare runs its checks once and lands on the closed refusal, moving phase to 1. A second call
  // is refused as used up, and cleanup still succeeds.
  EXPECT_EQ(textOf(operation->prepare()), kPrepareClosed);
  EXPECT_EQ(Probe::phase(*operation), 1);
  // Used up by the first call, although that call ended in a refusal.
  EXPECT_EQ(textOf(operation->prepare()), "подготовка: операция уже использована");
  // Nothing was removed or changed by either call.
  EXPECT_EQ(test::readFile(Probe::image(*operation)), test::readFile(images_ / "image.dmg"));
  EXPECT_EQ(textOf(operation->cleanup()), "ok");
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

TEST_F(StageOperationTest, PrepareMeasuresTheFreeSpaceOfTheStagingDirectory) {
  struct Case {
    const char* name;
    std::int64_t freeBytes;
    std::string outcome;
  };
  const Case cases[] = {
      {"exactly one gibibyte", kOneGibibyte, kPrepareClosed},
      {"one byte less", kOneGibibyte - 1, "подготовка: недостаточно места"},
      {"none at all", 0, "подготовка: недостаточно места"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StageSeams seams;
    // Download needs free space too, so it runs with a full gibibyte. prepare sees the value
    // changed afterwards, so this seams object must outlive the operation, as it does within each
    // iteration.
    seams.fetch.freeBytes = kOneGibibyte;
    auto operation = downloaded(&seams);
    ASSERT_TRUE(operation);
    seams.fetch.freeBytes = c.freeBytes;
    EXPECT_EQ(textOf(operation->prepare()), c.outcome);
    EXPECT_EQ(textOf(operation->cleanup()), "ok");
  }
}

TEST_F(StageOperationTest, PrepareHashesTheImageAgain) {
  auto operation = downloaded();
  ASSERT_TRUE(operation);
  // Same file, same inode, other bytes: the identities still hold, only the
  // second reading shows the change.
  std::fstream(Probe::image(*operation), std::ios::in | std::ios::out | std::ios::binary)
      << "changed";
  EXPECT_EQ(textOf(operation->prepare()), "digestMismatch");
  EXPECT_EQ(textOf(operation->cleanup()), "ok");
}

TEST_F(StageOperationTest, ForeignFileInTheStagingDirectoryIsLeftWithTheDirectory) {
  auto operation = downloaded();
  ASSERT_TRUE(operation);
  const fs::path directory = Probe::directory(*operation);
  std::ofstream(directory / "foreign") << "not ours";

  // cleanup removes the image but refuses to remove a directory holding a file it did not create,
  // so the phase stays 0.
  EXPECT_EQ(textOf(operation->cleanup()),
            "подготовка: очистка не завершена: " + directory.string());
  EXPECT_EQ(test::entriesOf(directory), std::vector<std::string>{"foreign"});
  EXPECT_EQ(test::readFile(directory / "foreign"), "not ours");
  EXPECT_EQ(Probe::phase(*operation), 0);
  // The image it did remove is gone for good; the operation cannot prove
  // its objects any more.
  EXPECT_EQ(textOf(operation->cleanup()),
            "подготовка: объект операции исчез: " + (directory / "image.dmg").string());
}

TEST_F(StageOperationTest, ObjectsSwappedBetweenStepsStopEveryStepAndNothingIsRemoved) {
  struct Case {
    const char* name;
    std::function<void(const UpdateStageOperation&)> swap;
  };
  // Each newcomer is made while the object it replaces still exists, so the
  // file system cannot hand it the same inode.
  const Case cases[] = {
      {"image replaced by a file of the same name",
       [](const UpdateStageOperation& operation) {
         fs::path image = Probe::image(operation);
         std::ofstream(image.string() + ".new") << "stranger";
         fs::rename(image.string() + ".new", image);
       }},
      {"target moved aside and another put in its place",
       [this](const UpdateStageOperation&) {
         fs::rename(target_, apps_ / "Vexilo-old.app");
         writeTarget(target_, build::applicationBundleID, "36");
       }},
      {"staging directory moved aside and another put in its place",
       [](const UpdateStageOperation& operation) {
         fs::path directory = Probe::directory(operation);
         fs::rename(directory, directory.string() + "-old");
         fs::create_directory(directory);
         fs::copy_file(directory.string() + "-old/image.dmg", directory / "image.dmg");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto operation = downloaded();
    ASSERT_TRUE(operation);
    const fs::path directory = Probe::directory(*operation);
    c.swap(*operation);
    // Snapshot of the base directory; every step below must leave it exactly as it is.
    auto before = leftBehind();

    EXPECT_EQ(textOf(operation->cleanup()), kIdentityChanged);
    EXPECT_EQ(textOf(operation->prepare()), kIdentityChanged);
    EXPECT_EQ(textOf(operation->cleanup()), kIdentityChanged);
    EXPECT_EQ(leftBehind(), before);
    EXPECT_TRUE(fs::exists(directory / "image.dmg"));
    EXPECT_TRUE(fs::exists(target_ / "Contents/Info.plist"));

    for (const auto& name : leftBehind()) {
      fs::remove_all(base_ / name);
    }
    // remove_all on a missing path removes nothing, so cases that never made Vexilo-old.app are
    // unaffected.
    fs::remove_all(apps_ / "Vexilo-old.app");
  }
}

TEST_F(StageOperationTest, TargetIsJudgedBeforeAnyNetworkAccess) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> make;
  };
  // Every malformed target gets the same refusal before any network access: a zero, padded, signed
  // or negative build, a numeric version, another identifier, no Info.plist, a symlink or a plain
  // file.
  const std::string id = build::applicationBundleID;
  const fs::path bundle = apps_ / "Real.app";
  writeTarget(bundle, id, "36");
  const Case cases[] = {
      {"build 0", [&](const fs::path& t) { writeTarget(t, id, "0"); }},
      {"build written 036", [&](const fs::path& t) { writeTarget(t, id, "036"); }},
      {"build written +36", [&](const fs::path& t) { writeTarget(t, id, "+36"); }},
      {"build below 1", [&](const fs::path& t) { writeTarget(t, id, "-36"); }},
      {"build stored as a number",
       [&](const fs::path& t) { writeTarget(t, id, platform::PlistValue(36)); }},
      {"another application",
       [&](const fs::path& t) { writeTarget(t, "org.example.other", "36"); }},
      {"no Info.plist", [](const fs::path& t) { fs::create_directories(t / "Contents"); }},
      {"a symbolic link to the application bundle",
       [&](const fs::path& t) { fs::create_directory_symlink(bundle, t); }},
      {"a plain file", [](const fs::path& t) { std::ofstream(t) << "not a bundle"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = apps_ / "Target.app";
    // remove_all deletes a symlink itself, not the directory it points to, so Real.app survives
    // the symlink case.
    fs::remove_all(target);
    c.make(target);
    EXPECT_EQ(textOf(downloadFor(target)), "подготовка: неверная установленная сборка");
  }
  const fs::path missing = apps_ / "Missing.app";
  // A missing target is reported by its path, not as a wrong build.
  EXPECT_EQ(textOf(downloadFor(missing)), "подготовка: объект операции исчез: " + missing.string());
  EXPECT_EQ(imageRequests(), 0);
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

TEST_F(StageOperationTest, RefusalsOfTheTrustChecksAndTheDownloadPassThrough) {
  // Judged for the installed build: a release that is not newer is stale.
  writeTarget(target_, build::applicationBundleID, "37");
  EXPECT_EQ(textOf(download()), "staleBuild");
  EXPECT_EQ(imageRequests(), 0);

  writeTarget(target_, build::applicationBundleID, "36");
  auto otherKey = test::testPublicKey();
  // Flipping one bit of the key makes the signature check fail, still with no request.
  otherKey[0] ^= 1;
  EXPECT_EQ(textOf(UpdateStageOperation::download(UpdateTrust::bytesOf(envelope_), otherKey,
                                                  target_, base_.path())),
            "invalidSignature");
  EXPECT_EQ(imageRequests(), 0);

  envelope_ = envelopeFor(std::string(64, 'e'));
  // A digest mismatch is found only after the download, so exactly one request is made and its
  // folder is removed.
  EXPECT_EQ(textOf(download()), "контрольная сумма: хеш DMG не совпадает");
  EXPECT_EQ(imageRequests(), 1);
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

TEST_F(StageOperationTest, ImageThatCannotBeBoundIsLeftAndNamed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& image)> change;
    std::string inner;
  };
  const Case cases[] = {
      {"image turned into a directory",
       [](const fs::path& image) {
         fs::remove(image);
         fs::create_directory(image);
       },
       "подготовка: неверный тип объектов операции"},
      {"image gone", [](const fs::path& image) { fs::remove(image); },
       "подготовка: объект операции исчез: {image}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StageSeams seams;
    fs::path image;
    // The seam runs after the download and before binding. Changing the image here makes binding
    // fail, and the error names the folder left behind.
    seams.beforeBinding = [&](const fs::path& downloadedImage) {
      image = downloadedImage;
      c.change(downloadedImage);
    };
    auto refused = download(&seams);
    ASSERT_FALSE(image.empty());
    // Fills the {image} placeholder with the downloaded image's path before comparing.
    std::string inner = std::regex_replace(c.inner, std::regex("\\{image\\}"), image.string());
    EXPECT_EQ(textOf(refused),
              "подготовка: не удалось привязать загруженный образ; оставлен каталог " +
                  image.parent_path().string() + ": " + inner);
    EXPECT_TRUE(fs::is_directory(image.parent_path()));
    // Nothing removes the left folder, so each case deletes it itself.
    fs::remove_all(image.parent_path());
  }
}

// What a mounting step records, cleanup honours: it refuses before removing
// anything that it cannot prove, and removes what it can.
TEST_F(StageOperationTest, CleanupHonoursWhatAMountingStepRecorded) {
  {
    SCOPED_TRACE("image still mounted");
    auto operation = downloaded();
    ASSERT_TRUE(operation);
    const fs::path directory = Probe::directory(*operation);
    Probe::setMounted(*operation, true);
    // With the image marked mounted, cleanup leaves everything. Once the flag is cleared, the same
    // operation cleans up normally.
    EXPECT_EQ(textOf(operation->cleanup()),
              "подготовка: размонтирование не подтверждено; оставлен " + directory.string());
    EXPECT_TRUE(fs::exists(directory / "image.dmg"));
    Probe::setMounted(*operation, false);
    EXPECT_EQ(textOf(operation->cleanup()), "ok");
  }
  {
    SCOPED_TRACE("empty mount point");
    auto operation = downloaded();
    ASSERT_TRUE(operation);
    const fs::path point = Probe::directory(*operation) / "mount";
    fs::create_directory(point);
    Probe::recordMount(*operation, point);
    // An empty recorded mount point is removed along with the rest, and the record is cleared.
    EXPECT_EQ(textOf(operation->cleanup()), "ok");
    EXPECT_FALSE(Probe::hasMount(*operation));
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("mount point that still holds something, then one replaced");
    auto operation = downloaded();
    ASSERT_TRUE(operation);
    const fs::path directory = Probe::directory(*operation);
    const fs::path point = directory / "mount";
    fs::create_directory(point);
    Probe::recordMount(*operation, point);
    std::ofstream(point / "Vexilo.app") << "contents of the image";
    const std::string notEmpty =
        "подготовка: точка монтирования не пуста; оставлен " + directory.string();
    // A mount point that still holds something blocks cleanup, and the image stays.
    EXPECT_EQ(textOf(operation->cleanup()), notEmpty);
    EXPECT_TRUE(fs::exists(directory / "image.dmg"));
    fs::rename(point, directory / "mount-old");
    fs::create_directory(point);
    fs::remove_all(directory / "mount-old");
    // A new empty directory swapped in at the point still gets the same refusal and is left in
    // place.
    EXPECT_EQ(textOf(operation->cleanup()), notEmpty);
    EXPECT_TRUE(fs::exists(point));
    fs::remove(point);
    // Once the point is gone, cleanup names it as missing and still leaves the image.
    EXPECT_EQ(textOf(operation->cleanup()), "подготовка: объект операции исчез: " + point.string());
    EXPECT_TRUE(fs::exists(directory / "image.dmg"));
  }
  {
    SCOPED_TRACE("staged bundle");
    auto operation = downloaded();
    ASSERT_TRUE(operation);
    const fs::path staged = Probe::directory(*operation) / "Vexilo.app";
    fs::create_directories(staged / "Contents/MacOS");
    std::ofstream(staged / "Contents/MacOS/Vexilo") << "program";
    Probe::recordStagedBundle(*operation);
    // A staged bundle recorded with its identity is removed along with the whole download folder.
    EXPECT_EQ(textOf(operation->cleanup()), "ok");
    EXPECT_FALSE(Probe::hasStagedBundle(*operation));
    EXPECT_FALSE(fs::exists(staged.parent_path()));
  }
  {
    SCOPED_TRACE("staged bundle replaced");
    auto operation = downloaded();
    ASSERT_TRUE(operation);
    const fs::path staged = Probe::directory(*operation) / "Vexilo.app";
    fs::create_directories(staged);
    Probe::recordStagedBundle(*operation);
    fs::rename(staged, staged.parent_path() / "Vexilo-old.app");
    fs::create_directories(staged / "Contents");
    // A bundle swapped in after recording cancels cleanup. The newcomer and the image both remain.
    EXPECT_EQ(textOf(operation->cleanup()), "подготовка: staging подменён; очистка отменена");
    EXPECT_TRUE(fs::exists(staged / "Contents"));
    EXPECT_TRUE(fs::exists(Probe::image(*operation)));
  }
}

}  // namespace
}  // namespace vexilo
