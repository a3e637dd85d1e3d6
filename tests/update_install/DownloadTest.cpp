// The image download against the real loopback HTTPS server, on port 443 of
// the update origin's host inside a network namespace of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <semaphore>

#include "platform/crypto/Random.h"
#include "platform/crypto/Sha256.h"
#include "platform/url/UrlComponents.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/update_install/DownloadKit.h"
#include "update/install/UpdateDownload.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HttpsTestServer;

// 3 * 1,048,576 + 17 = 3,145,745 bytes, a size that is no whole number of MiB or of 64 KiB.
constexpr std::size_t kImageBytes = 3 * 1024 * 1024 + 17;

// Each test gets a fresh served image directory, a fresh base directory where downloads land, and
// an HTTPS server whose CA is trusted through SSL_CERT_FILE.
class DownloadTest : public ::testing::Test {
 protected:
  // The order matters: host_ must be known before the server's names are set, and the CA file
  // exists only once the server has started. The random image is written last, and fetch() later
  // signs its digest into each release.
  void SetUp() override {
    auto origin = test::originHostOn443();
    if (!origin) {
      // GTEST_SKIP returns from SetUp, and the test body does not run.
      GTEST_SKIP() << "the update origin " << build::updateOrigin << " is not on port 443";
    }
    host_ = *origin;
    // Receives both the origin host and kMirrorHost, the two names the server below answers to.
    VEXILO_REQUIRE_PRIVATE_LOOPBACK(test::loopbackHostNames());
    HttpsTestServer::Options options;
    options.root = images_.path();
    options.names = {host_, test::kMirrorHost};
    options.port = 443;
    // A second listening port for the origin host, the target of the port-8443 redirect case.
    options.alsoPorts = {8443};
    server_ = std::make_unique<HttpsTestServer>(options);
    VEXILO_REQUIRE_SERVER(*server_);
    // Emplaced only after the server exists, because the CA path comes from it.
    trust_.emplace("SSL_CERT_FILE", server_->caFile().string());
    imageDigest_ = test::writeRandomFile(images_ / "image.dmg", kImageBytes);
  }

  std::string address(const std::string& target, const std::string& host = "") const {
    return "https://" + (host.empty() ? host_ : host) + target;
  }

  // Releases always point at the origin host; other hosts and ports are reached only through
  // redirects.
  std::optional<UpdateTrust::VerifiedUpdate> release(const std::string& target,
                                                     const std::string& sha256) const {
    return test::verifiedRelease(address(target), sha256);
  }

  Result<fs::path, DownloadError> fetch(const std::string& target,
                                        const FetchSeams* seams = nullptr,
                                        std::chrono::milliseconds timeout = 60s) {
    return fetchWithDigest(target, imageDigest_, seams, timeout);
  }

  // If signing or verifying the test release fails, verifiedRelease has already recorded a gtest
  // failure. A feed failure is returned so that callers' checks fail instead of dereferencing an
  // empty optional.
  Result<fs::path, DownloadError> fetchWithDigest(const std::string& target,
                                                  const std::string& sha256,
                                                  const FetchSeams* seams = nullptr,
                                                  std::chrono::milliseconds timeout = 60s) {
    auto update = release(target, sha256);
    if (!update) {
      return DownloadError(UpdateFailure{UpdateFailure::Kind::feed, "the test release failed"});
    }
    return UpdateDownload::fetch(*update, base_.path(), timeout,
                                 platform::https::Configuration::ephemeral(), seams);
  }

  // Everything in the base directory: what a download left behind.
  std::vector<std::string> leftBehind() const { return test::entriesOf(base_.path()); }

  // rfind(…, 0) == 0 is a starts-with test, so "/hop" counts every GET whose path begins with it.
  // The log spans the whole test, so tests with several fetches compare counts before and after.
  int requestsFor(const std::string& pathPrefix) const {
    auto log = server_->log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.rfind("GET " + pathPrefix, 0) == 0;
    }));
  }

  std::string host_;
  test::TempDir images_;
  test::TempDir base_;
  // Held by pointer because its options are only known inside SetUp.
  std::unique_ptr<HttpsTestServer> server_;
  // The test CA, trusted for as long as the test runs.
  std::optional<test::ScopedEnvironment> trust_;
  std::string imageDigest_;
};

TEST_F(DownloadTest, ImageLandsInAFreshPrivateDirectoryAndStays) {
  auto image = fetch("/image?file=image.dmg");
  ASSERT_TRUE(image) << test::textOf(image);

  // The image's parent must be a new directory directly inside base_.
  fs::path directory = image.value().parent_path();
  EXPECT_EQ(directory.parent_path(), base_.path());
  EXPECT_TRUE(
      std::regex_match(directory.filename().string(), std::regex("vexilo-update-[A-Za-z0-9]{8}")))
      << directory;
  EXPECT_EQ(image.value().filename(), "image.dmg");
  struct stat info {};
  // lstat does not follow links, so a symlink at the directory's name would fail S_ISDIR.
  ASSERT_EQ(::lstat(directory.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The 07777 mask also keeps the setuid, setgid and sticky bits, so all of them must be clear.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(image.value().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(test::readFile(image.value()), test::readFile(images_ / "image.dmg"));
  // After success the staging directory stays and is the only entry.
  EXPECT_EQ(leftBehind(), std::vector<std::string>{directory.filename().string()});
  // Exactly one GET, so the image was fetched once.
  EXPECT_EQ(requestsFor("/image"), 1);
}

TEST_F(DownloadTest, FreeSpaceOfOneGibibyteIsEnoughAndOneByteLessIsNot) {
  FetchSeams exactly;
  // 1,073,741,824 = 2^30 bytes. The second fetch, one byte lower, shows that the threshold itself
  // is enough.
  exactly.freeBytes = 1'073'741'824;
  auto image = fetch("/enough?file=image.dmg", &exactly);
  EXPECT_TRUE(image) << test::textOf(image);

  FetchSeams short_;
  short_.freeBytes = 1'073'741'823;
  auto refused = fetch("/short?file=image.dmg", &short_);
  EXPECT_EQ(test::textOf(refused), "загрузка: недостаточно свободного места");
  // Judged before anything was created or requested.
  EXPECT_EQ(leftBehind().size(), 1u);
  // A separate path prefix lets the count isolate the refused fetch.
  EXPECT_EQ(requestsFor("/short"), 0);
}

TEST_F(DownloadTest, MissingBaseDirectoryIsTheFileSystemError) {
  auto update = release("/image?file=image.dmg", imageDigest_);
  ASSERT_TRUE(update);
  // Called without seams or timeout, so the fetch's own defaults apply.
  auto refused = UpdateDownload::fetch(*update, base_ / "absent");
  ASSERT_FALSE(refused);
  const auto* error = std::get_if<std::error_code>(&refused.error());
  ASSERT_NE(error, nullptr) << test::textOf(refused);
  // The missing base surfaces as the raw system error, and no request is made.
  EXPECT_EQ(*error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(requestsFor("/image"), 0);
}

TEST_F(DownloadTest, BaseThatIsNoDirectoryGetsNoStagingDirectory) {
  std::ofstream(base_ / "file") << "x";
  auto update = release("/image?file=image.dmg", imageDigest_);
  ASSERT_TRUE(update);
  auto refused = UpdateDownload::fetch(*update, base_ / "file");
  // The base is a regular file, and nothing beside it is created.
  EXPECT_EQ(test::textOf(refused), "загрузка: не удалось создать private staging");
  EXPECT_EQ(leftBehind(), std::vector<std::string>{"file"});
  EXPECT_EQ(requestsFor("/image"), 0);
}

// Refused responses: each leaves nothing behind.
struct RefusalCase {
  const char* name;
  const char* target;
  const char* description;
};

// 536,870,913 is 512 MiB plus one. Only 10 bytes follow, so the announced length alone must cause
// the refusal. An empty 200 has a description of its own.
const RefusalCase kRefusals[] = {
    {"status 404", "/r?status=404&file=image.dmg", "загрузка: недопустимый ответ или размер"},
    {"status 304", "/r?status=304", "загрузка: недопустимый ответ или размер"},
    {"announced one byte over 512 MiB", "/r?length=536870913&bytes=10",
     "загрузка: недопустимый ответ или размер"},
    {"empty 200", "/r?bytes=0", "загрузка: пустой образ"},
};

TEST_F(DownloadTest, RefusedResponsesLeaveNothingBehind) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::textOf(fetch(c.target)), c.description);
    // Checked after every case, so each refusal must remove its own directory before the next
    // case.
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

TEST_F(DownloadTest, TransferErrorIsReportedInLibcurlsWordsAndCleanedUp) {
  // Announces more than it sends, then hangs up.
  auto refused = fetch("/r?length=100000&bytes=10");
  std::string text = test::textOf(refused);
  // The description starts with the download prefix and carries the transfer library's message,
  // which is expected to mention "remaining".
  EXPECT_EQ(text.rfind("загрузка: ", 0), 0u) << text;
  EXPECT_NE(text.find("remaining"), std::string::npos) << text;
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

TEST_F(DownloadTest, ExactlyTheLimitIsAcceptedAnnouncedAndStreamed) {
  // 512 * 1024 * 1024. The assertion ties the test to the real limit, so changing maxBytes fails
  // here first.
  constexpr std::size_t kLimit = 536'870'912;
  ASSERT_EQ(static_cast<std::int64_t>(kLimit), UpdateDownload::maxBytes);
  // /big serves filler bytes, so fillerDigest gives the matching hash without keeping 512 MiB in
  // memory.
  auto image = fetchWithDigest("/big?bytes=536870912", test::fillerDigest(kLimit));
  ASSERT_TRUE(image) << test::textOf(image);
  EXPECT_EQ(fs::file_size(image.value()), kLimit);
}

// A body that arrives faster than it can be written: the writer is held
// until the transfer has been refused once, and two 64 KiB buffers carry
// 32 MiB, the transfer pausing and resuming whenever they are full.
TEST_F(DownloadTest, BodyFasterThanTheDiskPausesTheTransferInsteadOfGrowing) {
  constexpr std::size_t kBody = 32 * 1024 * 1024;
  // Starts at zero, so the first write blocks until the first refusal releases it. This makes at
  // least one refusal certain instead of dependent on disk speed.
  auto refused = std::make_shared<std::binary_semaphore>(0);
  // exchange(true) returns the earlier value, so only the first call of each callback acts. The
  // shared_ptrs keep the state alive inside the copied callbacks.
  auto refusedOnce = std::make_shared<std::atomic<bool>>(false);
  auto heldOnce = std::make_shared<std::atomic<bool>>(false);
  FetchSeams seams;
  // Two buffers of 65,536 bytes; the two empty members are filled in just below.
  seams.writer = ImageWriter::Options{64 * 1024, 2, {}, {}};
  seams.writer->beforeWrite = [refused, heldOnce] {
    if (!heldOnce->exchange(true)) {
      refused->acquire();
    }
  };
  seams.writer->afterRefusal = [refused, refusedOnce] {
    if (!refusedOnce->exchange(true)) {
      refused->release();
    }
  };
  std::optional<ImageWriter::Outcome> outcome;
  // Captures by reference, so it relies on afterWriting running within fetch, before outcome is
  // read.
  seams.afterWriting = [&outcome](const ImageWriter::Outcome& o) { outcome = o; };

  auto image =
      fetchWithDigest("/big?bytes=" + std::to_string(kBody), test::fillerDigest(kBody), &seams);
  ASSERT_TRUE(image) << test::textOf(image);
  EXPECT_EQ(fs::file_size(image.value()), kBody);
  ASSERT_TRUE(outcome);
  EXPECT_GT(outcome->refusals, 0);
  // A peak of exactly 2 shows the buffers never grew past the configured count while 33,554,432
  // bytes passed.
  EXPECT_EQ(outcome->peakBuffers, 2U);
  EXPECT_EQ(outcome->written, static_cast<std::int64_t>(kBody));
}

TEST_F(DownloadTest, UnannouncedBodyGrowingPastTheLimitStopsAndIsRemoved) {
  // length=none sends no announced length, so only counting the streamed bytes can stop it. The
  // digest never matches, yet the expected failure is the size limit.
  auto refused = fetchWithDigest("/big?bytes=536870913&length=none", std::string(64, '0'));
  EXPECT_EQ(test::textOf(refused), "загрузка: превышен лимит размера");
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

struct RedirectCase {
  const char* name;
  std::string start;
  // Whether the fetch is expected to succeed.
  bool followed;
  // Requests the server sees: for the starting path, and for the target of
  // a single redirect.
  int hopRequests;
  int awayRequests;
};

TEST_F(DownloadTest, RedirectsStayOnTheOriginHostAndPortForAtMostFiveHops) {
  auto to = [](const std::string& location) {
    return "/hop?location=" + test::percentEncoded(location);
  };
  const std::string& h = host_;
  // Five hops mean six /hop requests: the start plus five redirects. With six hops the sixth
  // redirect is refused, so a seventh request never happens. An explicit :443 and an upper-case
  // host both count as the origin.
  const RedirectCase cases[] = {
      {"five hops on the origin", "/hop?redirect=5&file=image.dmg", true, 6, 0},
      {"a sixth hop", "/hop?redirect=6&file=image.dmg", false, 6, 0},
      {"port 8443 of the origin host", to("https://" + h + ":8443/away?file=image.dmg"), false, 1,
       0},
      {"another host", to(std::string("https://") + test::kMirrorHost + "/away?file=image.dmg"),
       false, 1, 0},
      {"plain http", to("http://" + h + "/away?file=image.dmg"), false, 1, 0},
      {"explicit port 443", to("https://" + h + ":443/away?file=image.dmg"), true, 1, 1},
      {"upper-case host", to("https://" + test::uppercased(h) + "/away?file=image.dmg"), true, 1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts taken before each case, since the server log accumulates.
    int hopsBefore = requestsFor("/hop");
    int awayBefore = requestsFor("/away");
    auto image = fetch(c.start);
    if (c.followed) {
      EXPECT_TRUE(image) << test::textOf(image);
    } else {
      EXPECT_EQ(test::textOf(image), "загрузка: запрещён redirect или превышен лимит переходов");
      EXPECT_EQ(leftBehind(), std::vector<std::string>{});
    }
    EXPECT_EQ(requestsFor("/hop") - hopsBefore, c.hopRequests);
    // A refused target is never asked for.
    EXPECT_EQ(requestsFor("/away") - awayBefore, c.awayRequests);
    // Clears the base between cases, because successful cases leave their directory and the
    // refusal check expects an empty base.
    for (const auto& name : leftBehind()) {
      fs::remove_all(base_ / name);
    }
  }
}

TEST_F(DownloadTest, WrongHashRemovesImageAndDirectory) {
  // 64 'a' characters: a well-formed hex digest that is not the image's.
  auto refused = fetchWithDigest("/image?file=image.dmg", std::string(64, 'a'));
  ASSERT_FALSE(refused);
  const auto* failure = std::get_if<UpdateFailure>(&refused.error());
  ASSERT_NE(failure, nullptr) << test::textOf(refused);
  EXPECT_EQ(failure->kind, UpdateFailure::Kind::checksum);
  EXPECT_EQ(failure->description(), "контрольная сумма: хеш DMG не совпадает");
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

TEST_F(DownloadTest, ImageReplacedAfterTheTransferIsRefusedAndTheStrangerLeftAlone) {
  FetchSeams seams;
  // Writes a new file inside the staging directory and renames it over the image: same name, a
  // different file.
  seams.beforeIdentityCheck = [](const fs::path& image) {
    fs::path stranger = image.parent_path() / "stranger";
    std::ofstream(stranger) << "not yours";
    fs::rename(stranger, image);
  };
  auto refused = fetch("/image?file=image.dmg", &seams);
  EXPECT_EQ(test::textOf(refused), "загрузка: образ подменён");
  auto left = leftBehind();
  ASSERT_EQ(left.size(), 1u);
  // The replacement is neither removed nor overwritten.
  EXPECT_EQ(test::readFile(base_ / left[0] / "image.dmg"), "not yours");
}

TEST_F(DownloadTest, ImageChangedInPlaceFailsTheSecondHashAndIsRemoved) {
  FetchSeams seams;
  // Same file, same inode, other bytes: only reading it back shows it.
  seams.beforeIdentityCheck = [](const fs::path& image) {
    // Opening in|out does not truncate, so this overwrites the first bytes while keeping the same
    // file.
    std::fstream(image, std::ios::in | std::ios::out | std::ios::binary) << "changed";
  };
  auto refused = fetch("/image?file=image.dmg", &seams);
  ASSERT_FALSE(refused);
  const auto* failure = std::get_if<UpdateTrust::Failure>(&refused.error());
  ASSERT_NE(failure, nullptr) << test::textOf(refused);
  // A trust failure, not the checksum failure of the wrong-hash test: the bytes were read back and
  // hashed a second time.
  EXPECT_EQ(*failure, UpdateTrust::Failure::digestMismatch);
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

// Where the base directory is shared and not sticky, anyone may rename the
// staging directory and put something else at its name, at any moment.
struct SwapCase {
  // Used as the test name suffix and in printed failures.
  const char* name;
  // Moves the directory at `directory` away (to `moved`) and puts something
  // at its name that leads to `elsewhere`, or another directory.
  void (*swap)(const fs::path& directory, const fs::path& moved, const fs::path& elsewhere);
  // When: before the directory is opened, or after the transfer.
  bool afterTransfer;
  const char* outcome;
};

// gtest uses this to print the parameter in failure messages.
void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.name;
}

class StagingSwapTest : public DownloadTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(StagingSwapTest, SwappedDirectoryFailsTheFetchAndNothingLandsElsewhere) {
  // A separate directory; it must stay empty, which shows that nothing was written through a link.
  test::TempDir elsewhere;
  const fs::path moved = base_ / "moved";
  auto swapIt = [&](const fs::path& directory) {
    GetParam().swap(directory, moved, elsewhere.path());
  };
  FetchSeams seams;
  if (GetParam().afterTransfer) {
    // The identity-check seam receives the image, so its parent is the staging directory. The
    // earlier seam receives the directory itself.
    seams.beforeIdentityCheck = [&](const fs::path& image) { swapIt(image.parent_path()); };
  } else {
    seams.afterStagingCreated = swapIt;
  }
  auto refused = fetch("/image?file=image.dmg", &seams);
  EXPECT_EQ(test::textOf(refused), GetParam().outcome);
  EXPECT_EQ(test::entriesOf(elsewhere.path()), std::vector<std::string>{});
  if (!GetParam().afterTransfer) {
    // Swaps before opening are refused before any request is made.
    EXPECT_EQ(requestsFor("/image"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, StagingSwapTest,
    ::testing::Values(
        SwapCase{"LinkToAnotherDirectoryBeforeItIsOpened",
                 [](const fs::path& directory, const fs::path& moved, const fs::path& elsewhere) {
                   fs::rename(directory, moved);
                   // The original name now resolves to the other directory.
                   fs::create_directory_symlink(elsewhere, directory);
                 },
                 false, "загрузка: не удалось защитить каталог"},
        SwapCase{"OtherDirectoryBeforeItIsOpened",
                 [](const fs::path& directory, const fs::path& moved, const fs::path&) {
                   fs::rename(directory, moved);
                   // An empty directory of the same name, but not the one that was created.
                   fs::create_directory(directory);
                 },
                 false, "загрузка: не удалось защитить каталог"},
        // The image is still the file that was written, but its name now
        // passes through a link whose target anyone may change.
        SwapCase{"LinkToTheMovedDirectoryAfterTheTransfer",
                 [](const fs::path& directory, const fs::path& moved, const fs::path&) {
                   fs::rename(directory, moved);
                   // The link leads back to the real directory, so the image is still the written
                   // file, reached through a name anyone may change.
                   fs::create_directory_symlink(moved, directory);
                 },
                 true, "загрузка: образ подменён"}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfer's completion held back by the test, on a thread of its own.
struct Gate {
  // Starts closed; the fetch's completion waits on it.
  std::binary_semaphore open{0};
};

TEST_F(DownloadTest, TimeoutWhoseCompletionArrivesRemovesEverything) {
  auto gate = std::make_shared<Gate>();
  FetchSeams seams;
  // Holds the completion until released. Here the release comes only once the 1 s wait has timed
  // out, so the completion arrives late and the fetch can still remove everything.
  seams.beforeCompletion = [gate] { gate->open.acquire(); };
  seams.afterWaitTimedOut = [gate] { gate->open.release(); };
  // The server stalls for 60 while the fetch waits only 1s.
  auto refused = fetch("/slow?stall=60&file=image.dmg", &seams, 1s);
  EXPECT_EQ(test::textOf(refused), "загрузка: таймаут загрузки");
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

TEST_F(DownloadTest, TimeoutWithoutCompletionLeavesTheDirectoryAndNamesIt) {
  auto gate = std::make_shared<Gate>();
  FetchSeams seams;
  seams.beforeCompletion = [gate] { gate->open.acquire(); };
  auto refused = fetch("/slow?stall=60&file=image.dmg", &seams, 1s);
  // Released only after fetch returns, so the completion was never confirmed. The directory is
  // kept and its path is named in the description.
  gate->open.release();
  auto left = leftBehind();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(test::textOf(refused),
            "загрузка: таймаут загрузки; завершение callback не подтверждено, сохранён " +
                (base_ / left[0]).string());
  // The kept directory still holds the partial image.
  EXPECT_TRUE(fs::exists(base_ / left[0] / "image.dmg"));
}

}  // namespace
}  // namespace vexilo
