#include "platform/https/Session.h"

#include <stdlib.h>

#include <atomic>
#include <memory>
#include <semaphore>
#include <string_view>
#include <thread>

#include "platform/curl/Curl.h"

namespace vexilo::platform::https {

namespace detail {

struct TaskState {
  TaskState(std::optional<std::string> setupFailure, std::string url, Configuration configuration,
            std::shared_ptr<Delegate> delegate)
      : setupFailure(std::move(setupFailure)),
        url(std::move(url)),
        configuration(configuration),
        delegate(std::move(delegate)),
        multi(!this->setupFailure ? ::curl_multi_init() : nullptr) {}
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  // libcurl's reason when its global set-up failed: then no handle is made.
  const std::optional<std::string> setupFailure;
  const std::string url;
  const Configuration configuration;
  const std::shared_ptr<Delegate> delegate;
  // Made with the state and never replaced, so that cancel() may wake it from
  // any thread while the transfer thread sleeps in it.
  const curl::MultiHandle multi;
  std::atomic<bool> resumed{false};
  std::atomic<bool> cancelRequested{false};
  // Set from any thread; only the transfer thread may unpause libcurl.
  std::atomic<bool> resumeRequested{false};
  // Released by the transfer thread as its very last step.
  std::binary_semaphore finished{0};
};

}  // namespace detail

namespace {

using detail::TaskState;

// A task still running when its session goes away is given this long to
// wind down after cancellation, so that a process that ends right after a
// cancelled transfer does not tear libcurl and OpenSSL down beneath it.
constexpr auto kWindDown = std::chrono::seconds(2);
// How long the transfer thread sleeps in libcurl between looks at the clock
// when nothing happens; cancellation wakes it at once.
constexpr int kPollMilliseconds = 1000;

using curl::EasyHandle;

// What one request of a task (the first, or one after a followed redirect)
// shares with libcurl's callbacks.
struct Hop {
  explicit Hop(TaskState& task) : task(task) {}
  TaskState& task;
  CURL* easy = nullptr;
  bool responseDelivered = false;
  bool cancelledByDelegate = false;
  bool paused = false;
  std::optional<std::string> redirectTo;
  char errorText[CURL_ERROR_SIZE] = {};
};

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Response currentResponse(CURL* easy) {
  Response response;
  char* url = nullptr;
  if (::curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    response.url = url;
  }
  long status = 0;
  if (::curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    response.statusCode = status;
  }
  curl_off_t length = -1;
  if (::curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
    response.expectedContentLength = length < 0 ? -1 : static_cast<std::int64_t>(length);
  }
  return response;
}

// The Location of the response being received, resolved against `base` the
// way libcurl resolves it when it follows redirects itself.
std::optional<std::string> redirectTarget(CURL* easy, const std::string& base) {
  curl_header* location = nullptr;
  if (::curl_easy_header(easy, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK ||
      location == nullptr || location->value == nullptr || *location->value == '\0') {
    return std::nullopt;
  }
  curl::UrlHandle url(::curl_url());
  if (!url || ::curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      ::curl_url_set(url.get(), CURLUPART_URL, location->value, CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  CURLUcode got = ::curl_url_get(url.get(), CURLUPART_URL, &raw, 0);
  curl::CurlText text(raw);
  if (got != CURLUE_OK || !text) {
    return std::nullopt;
  }
  return std::string(text.get());
}

// Called once per header line; a bare line break ends one response's headers.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  if (hop.task.cancelRequested.load()) {
    return 0;
  }
  std::string_view line(data, length);
  if (hop.responseDelivered || (line != "\r\n" && line != "\n")) {
    // Headers before the end of the block, or trailers after the body.
    return length;
  }
  Response response = currentResponse(hop.easy);
  if (response.statusCode < 200) {
    // An interim response (100 Continue and the like); the real one follows.
    return length;
  }
  if (isRedirectStatus(response.statusCode) && response.url) {
    // A missing or unusable Location leaves this response the final one.
    if (auto target = redirectTarget(hop.easy, *response.url)) {
      if (hop.task.delegate->willPerformRedirection(response, *target) ==
          RedirectDecision::follow) {
        hop.redirectTo = std::move(target);
        // Ends this request at once; the redirect body is never read.
        return 0;
      }
    }
  }
  hop.responseDelivered = true;
  if (hop.task.delegate->didReceiveResponse(response) == Disposition::cancel) {
    hop.cancelledByDelegate = true;
    return 0;
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  if (hop.task.cancelRequested.load() || !hop.responseDelivered) {
    return CURL_WRITEFUNC_ERROR;
  }
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data), length);
  switch (hop.task.delegate->didReceiveData(bytes)) {
    case Disposition::cancel:
      hop.cancelledByDelegate = true;
      return CURL_WRITEFUNC_ERROR;
    case Disposition::pause:
      hop.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    case Disposition::proceed:
      break;
  }
  return length;
}

// OpenSSL reads these two itself, but libcurl always hands OpenSSL its own
// compiled-in CA file, which hides SSL_CERT_FILE; so both are passed on
// explicitly. secure_getenv, as OpenSSL does, ignores them in a privileged
// process.
std::optional<std::string> environmentPath(const char* name) {
  const char* value = ::secure_getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

TransportError failed(std::string description, CURLcode code = CURLE_OK) {
  auto kind = code == CURLE_OPERATION_TIMEDOUT ? TransportError::Kind::timedOut
                                               : TransportError::Kind::failed;
  return TransportError{kind, std::move(description)};
}

TransportError cancelled() {
  return TransportError{TransportError::Kind::cancelled,
                        ::curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)};
}

// Sets up one GET. False when libcurl refuses any option: a library that
// cannot restrict itself to https or verify the peer must not transfer.
bool configure(Hop& hop, const std::string& url, std::chrono::milliseconds requestTimeout,
               long receiveBufferBytes, std::optional<std::chrono::milliseconds> remaining) {
  CURL* e = hop.easy;
  auto idleSeconds = std::max<long>(1, static_cast<long>((requestTimeout.count() + 999) / 1000));
  bool ok =
      ::curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hop.errorText) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      // No signals: the transfer runs on its own thread.
      ::curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(requestTimeout.count())) ==
          CURLE_OK &&
      // "No data for this long" as libcurl can express it: less than
      // one byte a second over the whole stretch.
      ::curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idleSeconds) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeaderLine) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
      ::curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
  if (!ok) {
    return false;
  }
  if (receiveBufferBytes > 0 &&
      ::curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receiveBufferBytes) != CURLE_OK) {
    return false;
  }
  if (remaining) {
    auto ms = std::max<long>(1, static_cast<long>(remaining->count()));
    if (::curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms) != CURLE_OK) {
      return false;
    }
  }
  if (auto file = environmentPath("SSL_CERT_FILE")) {
    if (::curl_easy_setopt(e, CURLOPT_CAINFO, file->c_str()) != CURLE_OK) {
      return false;
    }
  }
  if (auto directory = environmentPath("SSL_CERT_DIR")) {
    if (::curl_easy_setopt(e, CURLOPT_CAPATH, directory->c_str()) != CURLE_OK) {
      return false;
    }
  }
  return true;
}

// Runs one request to its end. Returns libcurl's result, or nothing when the
// task was cancelled meanwhile.
std::optional<CURLcode> perform(TaskState& task, Hop& hop, CURL* easy) {
  if (::curl_multi_add_handle(task.multi.get(), easy) != CURLM_OK) {
    return CURLE_FAILED_INIT;
  }
  std::optional<CURLcode> result;
  while (!result && !task.cancelRequested.load()) {
    if (hop.paused && task.resumeRequested.exchange(false)) {
      // Cleared first: the unpause hands the kept chunk to the write
      // callback at once, which may pause again.
      hop.paused = false;
      (void)::curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    int running = 0;
    if (::curl_multi_perform(task.multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = ::curl_multi_info_read(task.multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
      }
    }
    if (result || task.cancelRequested.load()) {
      break;
    }
    ::curl_multi_poll(task.multi.get(), nullptr, 0, kPollMilliseconds, nullptr);
  }
  ::curl_multi_remove_handle(task.multi.get(), easy);
  // A request that ended before the cancellation was seen keeps its result.
  return result;
}

std::optional<TransportError> transfer(TaskState& task) {
  if (task.setupFailure) {
    return failed(*task.setupFailure);
  }
  if (!task.multi) {
    return failed(::curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  }
  using Clock = std::chrono::steady_clock;
  const auto& configuration = task.configuration;
  std::optional<Clock::time_point> deadline;
  if (configuration.resourceTimeout.count() > 0) {
    deadline = Clock::now() + configuration.resourceTimeout;
  }
  std::string url = task.url;
  for (int followed = 0;; ++followed) {
    if (task.cancelRequested.load()) {
      return cancelled();
    }
    std::optional<std::chrono::milliseconds> remaining;
    if (deadline) {
      remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (remaining->count() <= 0) {
        return failed(::curl_easy_strerror(CURLE_OPERATION_TIMEDOUT), CURLE_OPERATION_TIMEDOUT);
      }
    }
    // The hop outlives the handle, which points at its error buffer.
    Hop hop(task);
    EasyHandle easy(::curl_easy_init());
    if (!easy) {
      return failed(::curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    hop.easy = easy.get();
    if (!configure(hop, url, configuration.requestTimeout, configuration.receiveBufferBytes,
                   remaining)) {
      return failed(::curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    }
    std::optional<CURLcode> result = perform(task, hop, easy.get());
    bool stopped = !result || (*result != CURLE_OK && task.cancelRequested.load());
    if (stopped || hop.cancelledByDelegate) {
      return cancelled();
    }
    if (hop.redirectTo) {
      if (followed == maxRedirects) {
        return failed(::curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
      }
      url = *hop.redirectTo;
      continue;
    }
    if (*result == CURLE_OK) {
      return std::nullopt;
    }
    if (hop.errorText[0] != '\0') {
      return failed(hop.errorText, *result);
    }
    return failed(::curl_easy_strerror(*result), *result);
  }
}

void runTask(std::shared_ptr<TaskState> task) {
  std::optional<TransportError> error = transfer(*task);
  task->delegate->didComplete(error);
  task->finished.release();
}

}  // namespace

void Task::resume() {
  if (state_->resumed.exchange(true)) {
    return;
  }
  std::thread(runTask, state_).detach();
}

void Task::cancel() {
  state_->cancelRequested.store(true);
  if (state_->multi) {
    ::curl_multi_wakeup(state_->multi.get());
  }
}

std::function<void()> Task::resumer() const {
  return [weak = std::weak_ptr<TaskState>(state_)] {
    if (auto state = weak.lock()) {
      state->resumeRequested.store(true);
      if (state->multi) {
        ::curl_multi_wakeup(state->multi.get());
      }
    }
  };
}

Session::Session(Configuration configuration, std::shared_ptr<Delegate> delegate)
    : configuration_(configuration), delegate_(std::move(delegate)) {}

Session::~Session() {
  invalidateAndCancel();
  for (const auto& task : tasks_) {
    if (task->resumed.load()) {
      (void)task->finished.try_acquire_for(kWindDown);
    }
  }
}

Task Session::dataTask(const std::string& url) {
  std::optional<std::string> setupFailure;
  if (std::string failure; !curl::initialized(&failure)) {
    setupFailure = std::move(failure);
  }
  auto state = std::make_shared<TaskState>(std::move(setupFailure), url, configuration_, delegate_);
  tasks_.push_back(state);
  return Task(state);
}

void Session::invalidateAndCancel() {
  for (const auto& task : tasks_) {
    Task(task).cancel();
  }
}

}  // namespace vexilo::platform::https
