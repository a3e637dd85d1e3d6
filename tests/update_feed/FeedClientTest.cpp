// The feed client's request, limits and verification, against the real
// loopback HTTPS server.
#include <gtest/gtest.h>

#include <optional>

#include "platform/crypto/Base64.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/ReleaseKit.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "update/check/UpdateFeed.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {
namespace {

using namespace std::chrono_literals;

// Bytes to a string, one char per byte.
std::string text(const ByteVector& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// String to bytes, one byte per char.
ByteVector bytesOf(const std::string& s) {
  return ByteVector(s.begin(), s.end());
}

// kBadResponse covers a status other than success, an announced length over the limit and a
// refused redirect; kTooLarge is for a body without a length that grows past the limit while being
// read.
constexpr const char* kBadResponse = "недопустимый ответ или превышен лимит размера";
constexpr const char* kTooLarge = "превышен лимит размера ответа";

struct GetCase {
  const char* name;
  // Path and query on the server; "{other}" stands for "https://127.0.0.1:PORT"
  // and "{plain}" for "http://localhost:PORT".
  std::string target;
  // The expected download failure's message, or empty for success.
  std::string failure;
  // Expected body size on success; connections is how many connections the server must see, 0 when
  // the address is refused before connecting.
  std::size_t bodySize = 0;
  int connections = 1;
};

// Lets gtest name a failing case by its name instead of printing the struct's bytes.
void PrintTo(const GetCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncGetTest : public ::testing::TestWithParam<GetCase> {
 protected:
  void SetUp() override {
    VEXILO_REQUIRE_SERVER(server_);
    // Kept in optionals so they are set only after the server is up and its CA file exists;
    // nullptr unsets SSL_CERT_DIR, and both are restored when the fixture is destroyed.
    trustFile_.emplace("SSL_CERT_FILE", server_.caFile().string());
    trustDirectory_.emplace("SSL_CERT_DIR", nullptr);
  }

  std::string expand(std::string target) const {
    const std::string port = std::to_string(server_.port());
    for (auto [token, value] :
         {std::pair<std::string, std::string>{"{other}", "https://127.0.0.1:" + port},
          {"{plain}", "http://localhost:" + port}}) {
      // Searches from the start after each replacement; no value contains a token, so the loop
      // ends once every occurrence is replaced.
      for (auto at = target.find(token); at != std::string::npos; at = target.find(token)) {
        target.replace(at, token.size(), value);
      }
    }
    return target;
  }

  test::HttpsTestServer server_;
  // The test CA alone, for as long as the test runs.
  std::optional<test::ScopedEnvironment> trustFile_;
  std::optional<test::ScopedEnvironment> trustDirectory_;
};

TEST_P(SyncGetTest, BoundsTheRequest) {
  const GetCase& c = GetParam();
  // Targets starting with "/" are paths on the server; the others are complete addresses once
  // their tokens are expanded.
  std::string url = c.target.rfind("/", 0) == 0 ? server_.url(expand(c.target)) : expand(c.target);
  auto result = syncGet(url, 20s);
  if (c.failure.empty()) {
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result.value().size(), c.bodySize);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (UpdateFailure{UpdateFailure::Kind::download, c.failure}));
  }
  EXPECT_EQ(server_.connections(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, SyncGetTest,
    ::testing::Values(
        GetCase{"Plain", "/feed?bytes=5", "", 5},
        GetCase{"HttpScheme", "{plain}/feed?bytes=5", "требуется HTTPS", 0, 0},
        GetCase{"UserPart", "https://user@localhost/feed", "требуется HTTPS", 0, 0},
        GetCase{"Fragment", "{other}/feed?bytes=5#top", "требуется HTTPS", 0, 0},
        GetCase{"NotModified", "/feed?status=304", kBadResponse},
        GetCase{"NotFound", "/feed?status=404&bytes=9", kBadResponse},
        GetCase{"ServerError", "/feed?status=500", kBadResponse},
        GetCase{"AnnouncedTooLarge", "/feed?bytes=10&length=2000000", kBadResponse},
        GetCase{"AnnouncedOneOver", "/feed?bytes=1048577", kBadResponse},
        GetCase{"AnnouncedExactLimit", "/feed?bytes=1048576", "", 1048576},
        GetCase{"StreamedOneOver", "/feed?bytes=1048577&length=none", kTooLarge},
        GetCase{"StreamedExactLimit", "/feed?bytes=1048576&length=none", "", 1048576},
        GetCase{"RedirectToHttp", "/feed?location={plain}/feed%3Fbytes%3D5", kBadResponse},
        GetCase{"RedirectToOtherHost", "/feed?location={other}/feed%3Fbytes%3D7", "", 7, 2},
        GetCase{"EmptyBody", "/feed", "пустой ответ"},
        GetCase{"EmptyUnannouncedBody", "/feed?length=none", "пустой ответ"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both variables unset, so the test CA is untrusted unless a test sets SSL_CERT_FILE itself.
class SyncGetTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { VEXILO_REQUIRE_SERVER(server_); }
  test::HttpsTestServer server_;
  // Only what each test sets is trusted besides the system's store.
  test::ScopedEnvironment noTrustFile_{"SSL_CERT_FILE", nullptr};
  test::ScopedEnvironment noTrustDirectory_{"SSL_CERT_DIR", nullptr};
};

TEST_F(SyncGetTransportTest, UntrustedServerGivesLibcurlsDescription) {
  auto result = syncGet(server_.url("/feed?bytes=5"), 20s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateFailure::Kind::download);
  // The message starts with libcurl's own description of the certificate failure.
  EXPECT_EQ(result.error().message.rfind("SSL certificate problem", 0), 0u)
      << result.error().message;
}

TEST_F(SyncGetTransportTest, SilentServerFailsWithTheRequestTimeout) {
  test::ScopedEnvironment trust("SSL_CERT_FILE", server_.caFile().string());
  // The request time-out follows the timeout argument; 1 s stands for 20 s.
  auto result = syncGet(server_.url("/feed?stall=30"), 1s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateFailure::Kind::download);
  EXPECT_EQ(result.error().message.rfind("Operation too slow", 0), 0u) << result.error().message;
}

TEST_F(SyncGetTransportTest, TransferStillRunningAfterTheWaitIsCancelled) {
  test::ScopedEnvironment trust("SSL_CERT_FILE", server_.caFile().string());
  // A byte every 0.2 s keeps the request alive (2 s stand for the 20 s
  // request time-out); the wait gives up after 2 + 5 seconds, well before
  // the 60 bytes are through.
  auto result = syncGet(server_.url("/feed?bytes=60&trickle=0.2"), 2s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (UpdateFailure{UpdateFailure::Kind::download, "таймаут"}));
}

TEST(ReleaseKeyTest, OnlyThirtyTwoBytesOfBase64AreAKey) {
  struct Case {
    const char* name;
    std::string text;
    bool usable;
  };
  // Only a decode to exactly 32 bytes is a key; 32 bytes encode to 44 characters, and the last
  // case has the same length but characters outside base64.
  const Case cases[] = {
      {"32 bytes", platform::base64Encode(ByteVector(32, 7)), true},
      {"31 bytes", platform::base64Encode(ByteVector(31, 7)), false},
      {"33 bytes", platform::base64Encode(ByteVector(33, 7)), false},
      {"empty", "", false},
      {"not base64", std::string(43, '*') + "=", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeReleaseKey(c.text).has_value(), c.usable) << c.name;
  }
}

// Envelopes signed with a key made for this test, checked against the
// origin and bundle identifier this build carries.
class VerifyFeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key pair is made per test; its public half goes through decodeReleaseKey just as a
    // built-in key does.
    auto publicKey = test::makeReleaseKey(dir_ / "key.pem");
    ASSERT_TRUE(publicKey);
    auto decoded = decodeReleaseKey(*publicKey);
    ASSERT_TRUE(decoded);
    publicKey_ = *decoded;
    // A download address with a query under the origin this build carries, expected back unchanged
    // from verification.
    fields_.url = std::string(build::updateOrigin) + "/releases/vexilo-2.8.0.dmg?x=1";
    fields_.bundleID = build::applicationBundleID;
  }
  std::string sign(const test::ManifestFields& fields) {
    auto envelope = test::signManifest(test::manifestJSON(fields), dir_ / "key.pem",
                                       build::updateOrigin, dir_.path());
    EXPECT_TRUE(envelope);
    return envelope.value_or("");
  }

  test::TempDir dir_;
  ByteVector publicKey_;
  test::ManifestFields fields_;
};

TEST_F(VerifyFeedTest, VerifiedManifestBecomesTheUpdateInfo) {
  std::string envelope = sign(fields_);
  // The last argument 0 is the installed build, so any build in the manifest is accepted here.
  auto info = verifyUpdateFeed(bytesOf(envelope), publicKey_, 0);
  ASSERT_TRUE(info) << info.error().description();
  EXPECT_EQ(info->version, fields_.version);
  EXPECT_EQ(info->build, fields_.build);
  EXPECT_EQ(info->url, fields_.url);
  EXPECT_EQ(info->sha256, fields_.sha256);
  // Notes and minimum OS come from the manifest helper's defaults, not from fields_.
  EXPECT_EQ(info->notes, "Исправления");
  EXPECT_EQ(info->minOS, "1");
  ASSERT_TRUE(info->signedEnvelope);
  // The update info keeps the exact bytes of the verified envelope.
  EXPECT_EQ(text(*info->signedEnvelope), envelope);
}

TEST_F(VerifyFeedTest, RefusalNamesTheFailedCheck) {
  test::TempDir other;
  ASSERT_TRUE(test::makeReleaseKey(other / "other.pem"));
  auto foreign = test::signManifest(test::manifestJSON(fields_), other / "other.pem",
                                    build::updateOrigin, other.path());
  ASSERT_TRUE(foreign);
  auto info = verifyUpdateFeed(bytesOf(*foreign), publicKey_, 0);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().description(),
            "фид: подпись или манифест недействительны: invalidSignature");

  // The installed build passed in is honoured here; the feed check passes 0.
  info = verifyUpdateFeed(bytesOf(sign(fields_)), publicKey_, fields_.build);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().description(), "фид: подпись или манифест недействительны: staleBuild");

  // Valid JSON that is no envelope fails as invalidEnvelope.
  info = verifyUpdateFeed(bytesOf("{}"), publicKey_, 0);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().description(),
            "фид: подпись или манифест недействительны: invalidEnvelope");
}

}  // namespace
}  // namespace vexilo
