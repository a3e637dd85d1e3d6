#include "update/check/UpdateFeed.h"

#include <memory>
#include <mutex>
#include <vector>

#include "core/Log.h"
#include "platform/crypto/Base64.h"
#include "platform/url/UrlComponents.h"
#include "update/check/UpdateTrust.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {


namespace {

using namespace std::chrono_literals;
namespace https = platform::https;

constexpr auto kFeedTimeout = 20s;
// The waiting thread gives the transfer this long beyond its own time-out
// before it stops waiting for the completion.
constexpr auto kWaitMargin = 5s;

// Messages, as the user reads them after the failure's prefix.
constexpr const char* kNoReleaseKey =
    "обновления отключены: доверенный ключ выпуска ещё не встроен; обратитесь к разработчику";
constexpr const char* kNoFeed = "задайте VXUpdateFeedURL в Info.plist или в defaults";
constexpr const char* kHTTPSRequired = "требуется HTTPS";
constexpr const char* kTimeout = "таймаут";
constexpr const char* kStopped = "программа завершается";
constexpr const char* kBadResponse = "недопустимый ответ или превышен лимит размера";
constexpr const char* kTooLarge = "превышен лимит размера ответа";
constexpr const char* kEmpty = "пустой ответ";
constexpr const char* kInvalidEnvelope = "подпись или манифест недействительны: ";

UpdateFailure downloadFailure(std::string message) {
  return UpdateFailure{UpdateFailure::Kind::download, std::move(message)};
}

// A usable address: any URI reference, relative ones included. A source
// that writes one is the feed the user meant, even where it is no https
// address: the check then fails saying so instead of quietly asking another
// feed.
std::optional<std::string> usableAddress(const std::optional<std::string>& text) {
  if (!text || text->empty() || !platform::isURIReference(*text)) {
    return std::nullopt;
  }
  return text;
}

bool passesHTTPS(const std::optional<std::string>& url) {
  return url && UpdateTrust::requireHTTPS(*url).ok();
}

// The requests in flight, so that a quitting program need not wait for the
// network: its main loop joins the thread that waits here.
struct FeedRequests {
  std::mutex mutex;
  bool stopped = false;
  std::vector<std::shared_ptr<https::Task>> running;
};

FeedRequests& feedRequests() {
  static FeedRequests requests;
  return requests;
}

}  // namespace

std::optional<std::string> updateFeedURL(const FeedAddressSources& sources) {
  if (auto url = usableAddress(sources.commandLine)) {
    return url;
  }
  if (sources.userDefault) {
    if (auto url = usableAddress(sources.userDefault())) {
      return url;
    }
  }
  if (sources.infoPlist) {
    return usableAddress(sources.infoPlist());
  }
  return std::nullopt;
}

std::optional<ByteVector> decodeReleaseKey(std::string_view base64Text) {
  auto key = platform::base64Decode(base64Text);
  if (!key || key->size() != UpdateTrust::publicKeyBytes) {
    return std::nullopt;
  }
  return key;
}

https::RedirectDecision HTTPSRedirectDelegate::willPerformRedirection(
    const https::Response& response, const std::string& newURL) {
  // Refused, the redirect response itself becomes the final response and
  // fails the status rule there.
  if (!passesHTTPS(response.url) || !passesHTTPS(newURL)) {
    return https::RedirectDecision::refuse;
  }
  return https::RedirectDecision::follow;
}

https::Disposition HTTPSRedirectDelegate::didReceiveResponse(const https::Response& response) {
  bool acceptable = passesHTTPS(response.url) && response.statusCode >= 200 &&
                    response.statusCode <= 299 &&
                    // -1, not announced, counts as within; the data callback
                    // still counts every byte.
                    response.expectedContentLength <= static_cast<std::int64_t>(limit);
  if (acceptable) {
    return https::Disposition::proceed;
  }
  recordFailure(kBadResponse);
  return https::Disposition::cancel;
}

https::Disposition HTTPSRedirectDelegate::didReceiveData(std::span<const std::uint8_t> bytes) {
  std::lock_guard guard(lock);
  // received never exceeds limit, so the subtraction cannot wrap.
  if (bytes.size() > limit - received.size()) {
    recordFailureLocked(kTooLarge);
    return https::Disposition::cancel;
  }
  received.insert(received.end(), bytes.begin(), bytes.end());
  return https::Disposition::proceed;
}

Result<ByteVector, UpdateFailure> HTTPSRedirectDelegate::wait(std::chrono::milliseconds timeout,
                                                              https::Task& task) {
  if (!waitForCompletion(timeout + kWaitMargin)) {
    task.cancel();
    return downloadFailure(kTimeout);
  }
  std::lock_guard guard(lock);
  // Every failure a feed request records is one of the download kind.
  if (failure) {
    return downloadFailure(*failure);
  }
  if (received.empty()) {
    return downloadFailure(kEmpty);
  }
  return received;
}

Result<ByteVector, UpdateFailure> syncGet(const std::string& url,
                                          std::chrono::milliseconds timeout) {
  // Checked before anything touches the network; why the address failed is
  // not the user's concern.
  if (!UpdateTrust::requireHTTPS(url)) {
    return downloadFailure(kHTTPSRequired);
  }
  auto delegate = std::make_shared<HTTPSRedirectDelegate>();
  https::Configuration configuration = https::Configuration::ephemeral();
  configuration.requestTimeout = timeout;
  https::Session session(configuration, delegate);
  auto task = std::make_shared<https::Task>(session.dataTask(url));
  FeedRequests& requests = feedRequests();
  {
    std::lock_guard guard(requests.mutex);
    if (requests.stopped) {
      return downloadFailure(kStopped);
    }
    // Registered before it starts: a stop from now on reaches it.
    requests.running.push_back(task);
  }
  task->resume();
  auto result = delegate->wait(timeout, *task);
  {
    std::lock_guard guard(requests.mutex);
    std::erase(requests.running, task);
  }
  session.invalidateAndCancel();
  return result;
}

void stopFeedRequests() {
  FeedRequests& requests = feedRequests();
  std::lock_guard guard(requests.mutex);
  requests.stopped = true;
  for (const auto& task : requests.running) {
    task->cancel();
  }
}

Result<UpdateInfo, UpdateFailure> verifyUpdateFeed(std::span<const std::uint8_t> bytes,
                                                   std::span<const std::uint8_t> publicKey,
                                                   std::int64_t currentBuild) {
  auto verified = UpdateTrust::verify(bytes, publicKey, currentBuild);
  if (!verified) {
    return UpdateFailure{UpdateFailure::Kind::feed,
                         kInvalidEnvelope + std::string(UpdateTrust::caseName(verified.error()))};
  }
  const UpdateTrust::Manifest& manifest = verified->manifest();
  return UpdateInfo{
      .version = manifest.version,
      .build = manifest.build,
      .url = verified->archiveURL(),
      .sha256 = manifest.sha256,
      .notes = manifest.notes,
      .minOS = manifest.minOS,
      .signedEnvelope = ByteVector(bytes.begin(), bytes.end()),
  };
}

Result<UpdateInfo, UpdateFailure> parseUpdateFeed(std::span<const std::uint8_t> bytes) {
  auto key = decodeReleaseKey(build::releaseKey);
  if (!key) {
    return UpdateFailure{UpdateFailure::Kind::feed, kNoReleaseKey};
  }
  return verifyUpdateFeed(bytes, *key, 0);
}

Result<std::optional<UpdateInfo>, UpdateFailure> fetchAvailableUpdate(
    std::int64_t currentBuild, std::string_view currentVersion, const FeedAddressSources& sources) {
  (void)currentVersion;
  // No key, no network: an unsigned feed must never be fetched "for now".
  auto key = decodeReleaseKey(build::releaseKey);
  if (!key) {
    return UpdateFailure{UpdateFailure::Kind::feed, kNoReleaseKey};
  }
  auto feed = updateFeedURL(sources);
  if (!feed) {
    return UpdateFailure{UpdateFailure::Kind::noFeed, kNoFeed};
  }
  auto body = syncGet(*feed, kFeedTimeout);
  if (!body) {
    return body.error();
  }
  // Installed build 0: a feed offering the installed build or an older one
  // is up to date, not a verification failure.
  auto release = verifyUpdateFeed(body.value(), *key, 0);
  if (!release) {
    return release.error();
  }
  if (currentBuild < release->build) {
    return std::optional<UpdateInfo>(std::move(release).value());
  }
  logLine("update check: актуально (свой build " + std::to_string(currentBuild) + ", в фиде " +
          release->version + " build " + std::to_string(release->build) + ")");
  return std::optional<UpdateInfo>();
}

}  // namespace vexilo
