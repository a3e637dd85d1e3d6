// The transfer machinery against the real loopback HTTPS server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <semaphore>

#include "core/UniqueFd.h"
#include "platform/https/Session.h"
#include "tests/support/Background.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/ScopedEnvironment.h"

namespace vexilo::platform::https {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnvironment;

// Writes down every delegate call as one line and answers as told.
class Recorder : public Delegate {
 public:
  // Every redirect is followed unless a test swaps this in; it runs under the recorder's mutex, so
  // it must not call events(), body() or the other getters, which would lock the same
  // non-recursive mutex again.
  std::function<RedirectDecision(const Response&, const std::string&)> onRedirect =
      [](const Response&, const std::string&) { return RedirectDecision::follow; };
  // Returned from every didReceiveResponse; Disposition::cancel ends the task before any body
  // arrives.
  Disposition responseAnswer = Disposition::proceed;
  // Cancel once this many body bytes have arrived; never when negative.
  long cancelAfterBytes = -1;

  // Records "redirect <status> <from> -> <to>", with "?" when the response has no url, before
  // onRedirect decides.
  RedirectDecision willPerformRedirection(const Response& response,
                                          const std::string& newURL) override {
    std::lock_guard lock(mutex_);
    events_.push_back("redirect " + std::to_string(response.statusCode) + " " +
                      response.url.value_or("?") + " -> " + newURL);
    return onRedirect(response, newURL);
  }
  // The expected length is printed as the response reports it: -1 when the server announced none,
  // as the length=none case checks.
  Disposition didReceiveResponse(const Response& response) override {
    std::lock_guard lock(mutex_);
    events_.push_back("response " + std::to_string(response.statusCode) + " " +
                      response.url.value_or("?") + " length " +
                      std::to_string(response.expectedContentLength));
    return responseAnswer;
  }
  // Body bytes add no event line, so the events stay the same however the body is split into
  // chunks; the cancel test compares the whole body so far: with cancelAfterBytes = 1, the first
  // chunk of any size reaches it.
  Disposition didReceiveData(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (cancelAfterBytes >= 0 && static_cast<long>(body_.size()) >= cancelAfterBytes) {
      return Disposition::cancel;
    }
    return Disposition::proceed;
  }
  // Maps the optional error to one word: none gives "complete", cancelled and timedOut their own
  // words, any other kind "failed"; the counter lets a test check that completion came only once.
  void didComplete(const std::optional<TransportError>& error) override {
    {
      std::lock_guard lock(mutex_);
      ++completions_;
      error_ = error;
      if (!error) {
        events_.push_back("complete");
      } else if (error->kind == TransportError::Kind::cancelled) {
        events_.push_back("cancelled");
      } else if (error->kind == TransportError::Kind::timedOut) {
        events_.push_back("timed out");
      } else {
        events_.push_back("failed");
      }
    }
    // Released after the lock is given up and the state is written, so a waiter woken here reads
    // the final events and error.
    done_.release();
  }

  // Each completion releases one permit and each wait takes one; false once the bound passes
  // without one.
  bool waitForCompletion(std::chrono::seconds bound = 30s) { return done_.try_acquire_for(bound); }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::string body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::optional<TransportError> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  int completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }

 private:
  // Mutable so the const getters can lock it; the session may call back on another thread while
  // the test thread reads.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::string body_;
  std::optional<TransportError> error_;
  int completions_ = 0;
  // Starts at zero, so a wait blocks until the first didComplete.
  std::counting_semaphore<> done_{0};
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { VEXILO_REQUIRE_SERVER(server_); }

  // Runs one task to its completion with the test CA trusted.
  std::vector<std::string> fetch(const std::string& url, Configuration configuration = {}) {
    // The test CA is trusted only while this object lives; the old value comes back when fetch
    // returns, after the session below is gone.
    ScopedEnvironment trust("SSL_CERT_FILE", server_.caFile().string());
    // The session shares the recorder; a test that replaces recorder_ between fetches starts again
    // with no events, no body and a fresh semaphore.
    Session session(configuration, recorder_);
    Task task = session.dataTask(url);
    task.resume();
    // EXPECT rather than ASSERT so the events are still returned and the caller's comparison shows
    // what did happen.
    EXPECT_TRUE(recorder_->waitForCompletion());
    return recorder_->events();
  }
  std::string url(const std::string& target, const std::string& host = "localhost") {
    return server_.url(target, host);
  }

  test::HttpsTestServer server_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(SessionTest, PlainGetDeliversResponseThenBodyThenCompletion) {
  // Events show the response and the completion only, and the server log shows one connection with
  // one GET.
  auto events = fetch(url("/feed?bytes=300000"));
  EXPECT_EQ(events,
            (std::vector<std::string>{
                "response 200 " + url("/feed?bytes=300000") + " length 300000", "complete"}));
  EXPECT_EQ(recorder_->body(), std::string(300000, 'x'));
  EXPECT_EQ(server_.log(), (std::vector<std::string>{"connect", "GET /feed?bytes=300000"}));
}

TEST_F(SessionTest, UnannouncedLengthIsMinusOneAndBodyEndsWithTheConnection) {
  // With no length announced, the body runs until the server closes, and all 70000 bytes still
  // arrive.
  auto events = fetch(url("/f?bytes=70000&length=none"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "response 200 " + url("/f?bytes=70000&length=none") + " length -1");
  EXPECT_EQ(recorder_->body().size(), 70000u);
}

TEST_F(SessionTest, ErrorStatusIsAResponseNotATransportError) {
  // A 404 goes through didReceiveResponse and ends as "complete"; only transport trouble produces
  // an error.
  auto events = fetch(url("/f?status=404&bytes=3"));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "response 404 " + url("/f?status=404&bytes=3") + " length 3", "complete"}));
  EXPECT_EQ(recorder_->body(), "xxx");
}

TEST_F(SessionTest, FollowedRedirectStartsANewGetOfTheResolvedAddress) {
  // A relative Location, resolved against the redirecting address; then an
  // absolute one to another host name of the same server.
  std::string second = url("/two?bytes=4", "127.0.0.1");
  std::string first = url("/one?location=" + second);
  // The inner query is percent-encoded so the whole "/one?location=..." stays the value of /zero's
  // location; the server's Location then reads "/one?location=<second>", resolved against the
  // localhost address to give first.
  auto events = fetch(url("/zero?location=/one%3Flocation%3D" + second));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "redirect 302 " + url("/zero?location=/one%3Flocation%3D" + second) +
                            " -> " + first,
                        "redirect 302 " + first + " -> " + second,
                        "response 200 " + second + " length 4", "complete"}));
  EXPECT_EQ(recorder_->body(), "xxxx");
}

TEST_F(SessionTest, RefusedRedirectIsTheFinalResponseWithItsBody) {
  recorder_->onRedirect = [](const Response&, const std::string&) {
    return RedirectDecision::refuse;
  };
  // Refusing a 307 makes it the final response: its 5-byte body is delivered and the Location is
  // never requested, so one connection.
  std::string start = url("/r?status=307&location=/elsewhere&bytes=5");
  auto events = fetch(start);
  EXPECT_EQ(events, (std::vector<std::string>{"redirect 307 " + start + " -> " + url("/elsewhere"),
                                              "response 307 " + start + " length 5", "complete"}));
  EXPECT_EQ(recorder_->body(), "xxxxx");
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(SessionTest, RedirectStatusWithoutLocationIsAnOrdinaryResponse) {
  // Without a Location no redirect callback fires and the 302 is reported with length 0.
  std::string start = url("/r?status=302");
  EXPECT_EQ(fetch(start),
            (std::vector<std::string>{"response 302 " + start + " length 0", "complete"}));
}

TEST_F(SessionTest, RedirectToPlainHttpIsNeverRequestedEvenWhenFollowed) {
  // The plain-http target uses the server's own port, so a request to it would show up as a second
  // connection.
  std::string start = url("/r?location=http://localhost:" + std::to_string(server_.port()) + "/");
  auto events = fetch(start);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back(), "failed");
  EXPECT_EQ(server_.connections(), 1);
}

TEST_F(SessionTest, RedirectsStopAtTheLimit) {
  // maxRedirects hops still succeed: one redirect line per hop plus the response and "complete";
  // one hop more ends with libcurl's limit message.
  auto events = fetch(url("/loop?redirect=" + std::to_string(maxRedirects)));
  EXPECT_EQ(events.back(), "complete");
  EXPECT_EQ(events.size(), static_cast<size_t>(maxRedirects) + 2);

  recorder_ = std::make_shared<Recorder>();
  events = fetch(url("/loop?redirect=" + std::to_string(maxRedirects + 1)));
  EXPECT_EQ(events.back(), "failed");
  ASSERT_TRUE(recorder_->error());
  EXPECT_EQ(recorder_->error()->description, "Number of redirects hit maximum amount");
}

TEST_F(SessionTest, CancelledResponseEndsTheTaskWithoutBody) {
  recorder_->responseAnswer = Disposition::cancel;
  // Cancelling at the response leaves two events, response and "cancelled", and no body.
  auto events = fetch(url("/f?bytes=500000"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back(), "cancelled");
  EXPECT_EQ(recorder_->body(), "");
}

TEST_F(SessionTest, CancelFromTheDataCallbackStopsFurtherData) {
  recorder_->cancelAfterBytes = 1;
  // The body is 4000000 bytes, so a cancel at the first chunk leaves it shorter and must still
  // complete exactly once.
  auto events = fetch(url("/f?bytes=4000000"));
  EXPECT_EQ(events.back(), "cancelled");
  EXPECT_LT(recorder_->body().size(), 4000000u);
  EXPECT_EQ(recorder_->completions(), 1);
}

TEST_F(SessionTest, CancelFromAnotherThreadCompletesOnceWithCancellation) {
  ScopedEnvironment trust("SSL_CERT_FILE", server_.caFile().string());
  Session session(Configuration{}, recorder_);
  Task task = session.dataTask(url("/slow?stall=60"));
  task.resume();
  // Cancelled while the server holds the request back, not before it went out.
  ASSERT_TRUE(test::waitUntil([&] { return server_.log().size() == 2; }, 30s));
  EXPECT_EQ(server_.log(), (std::vector<std::string>{"connect", "GET /slow?stall=60"}));
  EXPECT_EQ(recorder_->completions(), 0);
  task.cancel();
  // A second cancel must not bring a second completion; events() has a single "cancelled" line.
  task.cancel();
  ASSERT_TRUE(recorder_->waitForCompletion(10s));
  EXPECT_EQ(recorder_->events(), (std::vector<std::string>{"cancelled"}));
  ASSERT_TRUE(recorder_->error());
  EXPECT_EQ(recorder_->error()->description, "Operation was aborted by an application callback");
}

TEST_F(SessionTest, InvalidatedSessionCancelsItsRunningTask) {
  ScopedEnvironment trust("SSL_CERT_FILE", server_.caFile().string());
  {
    Session session(Configuration{}, recorder_);
    // The task is dropped right after resume; ending the session at the brace is what cancels it.
    session.dataTask(url("/slow?stall=60")).resume();
  }
  ASSERT_TRUE(recorder_->waitForCompletion(10s));
  EXPECT_EQ(recorder_->events(), (std::vector<std::string>{"cancelled"}));
}

TEST_F(SessionTest, SilentServerTimesOutAfterTheRequestTimeout) {
  Configuration configuration;
  configuration.requestTimeout = 1s;
  // With the server silent for 30 s, the 1 s request time-out ends it; libcurl's message is that
  // of its low-speed limit.
  auto events = fetch(url("/slow?stall=30"), configuration);
  EXPECT_EQ(events, (std::vector<std::string>{"timed out"}));
  ASSERT_TRUE(recorder_->error());
  EXPECT_NE(recorder_->error()->description.find("Operation too slow"), std::string::npos)
      << recorder_->error()->description;
}

TEST_F(SessionTest, TrickleKeepsTheRequestAliveUntilTheResourceTimeout) {
  // A byte every 0.2 s for at least 3 s: longer than the request time-out,
  // but never idle for as long.
  Configuration configuration;
  // 15 bytes at 0.2 s each take about 3 s, longer than the 2 s request time-out, but no gap comes
  // near 2 s.
  configuration.requestTimeout = 2s;
  EXPECT_EQ(fetch(url("/slow?bytes=15&trickle=0.2"), configuration).back(), "complete");
  EXPECT_EQ(recorder_->body(), std::string(15, 'x'));

  // The same for 20 s: the resource time-out ends it, and libcurl says that
  // it was the whole operation's time, not the idle stretch.
  recorder_ = std::make_shared<Recorder>();
  // 100 bytes at 0.2 s would take 20 s, so the 2.5 s limit cuts the body short; rfind at 0 checks
  // the message's start.
  configuration.resourceTimeout = 2500ms;
  auto events = fetch(url("/slow?bytes=100&trickle=0.2"), configuration);
  EXPECT_EQ(events.back(), "timed out");
  EXPECT_LT(recorder_->body().size(), 100u);
  ASSERT_TRUE(recorder_->error());
  EXPECT_EQ(recorder_->error()->description.rfind("Operation timed out", 0), 0u)
      << recorder_->error()->description;
}

TEST_F(SessionTest, ServerThatNeverAnswersTheHandshakeTimesOut) {
  // A listening socket that is never accepted: the kernel completes the TCP
  // handshake, nobody answers the TLS one.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port zero in the zeroed address lets the kernel pick a free port, which getsockname reads
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // listen without accept: connect succeeds through the backlog, and the TLS handshake never gets
  // an answer.
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  Configuration configuration;
  configuration.requestTimeout = 1s;
  auto events =
      fetch("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", configuration);
  EXPECT_EQ(events, (std::vector<std::string>{"timed out"}));
}

struct TrustCase {
  const char* name;
  // Environment for the transfer; the placeholder CA is replaced by the
  // server's test CA file or directory.
  std::vector<std::pair<const char*, std::string>> environment;
  bool trusted;
};

void PrintTo(const TrustCase& c, std::ostream* os) {
  *os << c.name;
}

class TrustTest : public SessionTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustTest, PeerIsVerifiedAgainstTheConfiguredAuthorities) {
  std::vector<std::unique_ptr<ScopedEnvironment>> environment;
  // Both variables are emptied first so that only the case's own settings decide what is trusted.
  environment.push_back(std::make_unique<ScopedEnvironment>("SSL_CERT_FILE", ""));
  environment.push_back(std::make_unique<ScopedEnvironment>("SSL_CERT_DIR", ""));
  for (const auto& [name, value] : GetParam().environment) {
    // The placeholders "CAFILE" and "CADIR" become the server's CA file and directory; any other
    // value is used as given.
    std::string resolved = value == "CAFILE"  ? server_.caFile().string()
                           : value == "CADIR" ? server_.caDirectory().string()
                                              : value;
    environment.push_back(std::make_unique<ScopedEnvironment>(name, resolved));
  }
  // fetch() is not used here because it would set SSL_CERT_FILE itself.
  Session session(Configuration{}, recorder_);
  Task task = session.dataTask(url("/f?bytes=2"));
  task.resume();
  ASSERT_TRUE(recorder_->waitForCompletion());
  if (GetParam().trusted) {
    EXPECT_EQ(recorder_->events().back(), "complete");
    return;
  }
  // An untrusted peer fails before any response, so "failed" is the only event.
  EXPECT_EQ(recorder_->events(), (std::vector<std::string>{"failed"}));
  ASSERT_TRUE(recorder_->error());
  // libcurl's own words for an unknown issuer.
  EXPECT_NE(recorder_->error()->description.find("certificate"), std::string::npos)
      << recorder_->error()->description;
}

// SystemStoreOnly fails because the default authorities do not include the test CA;
// CertFileElsewhere fails because the file it names does not exist.
INSTANTIATE_TEST_SUITE_P(
    Authorities, TrustTest,
    ::testing::Values(TrustCase{"SystemStoreOnly", {}, false},
                      TrustCase{"CertFile", {{"SSL_CERT_FILE", "CAFILE"}}, true},
                      TrustCase{"CertDirectory", {{"SSL_CERT_DIR", "CADIR"}}, true},
                      TrustCase{
                          "CertFileElsewhere", {{"SSL_CERT_FILE", "/nonexistent.pem"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, HostNameMustMatchTheCertificate) {
  // The certificate names localhost and 127.0.0.1, not 127.0.0.2.
  auto events = fetch(url("/f?bytes=1", "127.0.0.2"));
  EXPECT_EQ(events.back(), "failed");
}

}  // namespace
}  // namespace vexilo::platform::https
