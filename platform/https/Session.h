// HTTPS transfers in the shape the update code relies on: a session with one
// delegate, data tasks that run on a thread of their own, and four delegate
// calls (redirect, response, data, completion) made one after another on that
// thread, never on the caller's.
//
// Each task is one plain GET: no extra request headers, no body, no cookie,
// cache, credential, HSTS or netrc store, https only, the peer verified
// against the system's CA store, or against SSL_CERT_FILE (CA file) and
// SSL_CERT_DIR (CA directories) when those are set, as OpenSSL reads them.
//
// Redirects are never followed on their own: each redirect response goes to
// the delegate, which either follows it (a new GET of the new address on the
// same task) or refuses it, and then the redirect response is the final
// response. Like any URL-loading system this one stops a task after
// maxRedirects followed redirects, whatever the delegate answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexilo::platform::https {

// One HTTP response as the delegate sees it: the last of a task, or one that
// redirects.
struct Response {
  // The address this response answers.
  std::optional<std::string> url;
  long statusCode = 0;
  // Content-Length as announced; -1 when the server announces none.
  std::int64_t expectedContentLength = -1;
};

// Why a task ended without a complete response.
struct TransportError {
  enum class Kind {
    // Cancelled by the caller, by invalidation or by a delegate's answer.
    cancelled,
    // No connection, or no data, within the request time-out; or the whole
    // task beyond the resource time-out.
    timedOut,
    // Name resolution, connection, TLS, protocol, too many redirects.
    failed,
  };
  Kind kind = Kind::failed;
  // libcurl's own text for the failure.
  std::string description;
};

enum class RedirectDecision { follow, refuse };
// pause (body data only) keeps the chunk with the transfer and stops
// receiving until Task::resumer() is called; the same chunk then comes again.
enum class Disposition { proceed, cancel, pause };

// Every call arrives on the task's thread, one at a time and in this order:
// any number of willPerformRedirection, at most one didReceiveResponse, the
// body in order through didReceiveData, then didComplete exactly once for a
// task that was resumed (also after cancellation).
class Delegate {
 public:
  virtual ~Delegate() = default;
  // `response` redirects to `newURL` (already resolved against its address).
  virtual RedirectDecision willPerformRedirection(const Response& response,
                                                  const std::string& newURL) = 0;
  // cancel ends the task; its completion then reports cancellation.
  virtual Disposition didReceiveResponse(const Response& response) = 0;
  virtual Disposition didReceiveData(std::span<const std::uint8_t> bytes) = 0;
  virtual void didComplete(const std::optional<TransportError>& error) = 0;
};

struct Configuration {
  // Bound for connecting (TLS included), and for any stretch without data.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
  // Bound for the whole task, redirects included; zero for none.
  std::chrono::milliseconds resourceTimeout{0};
  // libcurl's receive buffer; zero for its default. Larger means fewer
  // reads from the socket on a fast transfer.
  long receiveBufferBytes = 0;

  // Nothing kept beyond the session: the only kind this module offers.
  static Configuration ephemeral() { return Configuration{}; }
};

inline constexpr int maxRedirects = 16;

namespace detail {
struct TaskState;
}

class Task {
 public:
  // Starts the transfer on its own thread. Once only.
  void resume();
  // Any thread, any time, more than once. A running transfer stops promptly
  // and completes with a cancellation; a finished one is left alone.
  void cancel();
  // Resumes receiving after the delegate paused it. Any thread, any time;
  // it holds the task weakly, so a delegate may keep it.
  std::function<void()> resumer() const;

 private:
  friend class Session;
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class Session {
 public:
  Session(Configuration configuration, std::shared_ptr<Delegate> delegate);
  // Invalidates the session (see invalidateAndCancel).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Task dataTask(const std::string& url);
  // Cancels every task; returns without waiting for their completions. A task
  // that is still running keeps the delegate alive until it has completed.
  void invalidateAndCancel();

 private:
  Configuration configuration_;
  std::shared_ptr<Delegate> delegate_;
  std::vector<std::shared_ptr<detail::TaskState>> tasks_;
};

}  // namespace vexilo::platform::https
