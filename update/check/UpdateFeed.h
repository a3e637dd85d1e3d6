// The feed client: is a newer, correctly signed release available?
//
// One small HTTPS GET of the feed address, bounded in size (1 MiB) and time
// (20 s per request, 25 s in all), whose body must be a signed envelope; then
// the release's build is compared with the installed one. Blocks its caller,
// so the interactive program calls it off the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/https/Session.h"
#include "update/check/Result.h"
#include "update/check/TransferDelegate.h"
#include "update/check/UpdateFailure.h"
#include "update/check/UpdateInfo.h"

namespace vexilo {

// The user default and the Info.plist key that name the feed address.
inline constexpr const char* feedURLKey = "VXUpdateFeedURL";

// Where a feed address may come from. The configured ones are read only
// when every source before them gave none.
struct FeedAddressSources {
  // "--feed"; wins over every configured address.
  std::optional<std::string> commandLine;
  // The user default feedURLKey.
  std::function<std::optional<std::string>()> userDefault;
  // The Info.plist's feedURLKey.
  std::function<std::optional<std::string>()> infoPlist;
};

// The feed address: the command line's, then the user default, then the
// Info.plist's; a source that is absent, empty or no URI reference at all is
// passed over. Whether it is an https address is judged later, by syncGet.
std::optional<std::string> updateFeedURL(const FeedAddressSources& sources);

// The 32 bytes of an Ed25519 public key written as base64, or nothing.
std::optional<ByteVector> decodeReleaseKey(std::string_view base64Text);

// The body of one bounded HTTPS GET of `url`, or a download failure.
// `timeout` bounds connecting and every stretch without data; the whole call
// returns after at most `timeout` plus 5 seconds.
Result<ByteVector, UpdateFailure> syncGet(const std::string& url,
                                          std::chrono::milliseconds timeout);

// For a program that is quitting: a syncGet in flight ends at once (as a
// download failure) instead of at its time-out, and every later one fails
// before touching the network. Any thread; cannot be undone.
void stopFeedRequests();

// The delegate of one feed request. Callbacks arrive on the transfer's
// thread and share `received` and the failure with the waiting thread under
// `lock`; the completion wakes the waiting thread once.
class HTTPSRedirectDelegate : public TransferDelegate {
 public:
  const std::size_t limit = 1'048'576;

  platform::https::RedirectDecision willPerformRedirection(
      const platform::https::Response& response, const std::string& newURL) override;
  platform::https::Disposition didReceiveResponse(
      const platform::https::Response& response) override;
  platform::https::Disposition didReceiveData(std::span<const std::uint8_t> bytes) override;

  // Waits for the completion at most `timeout` plus 5 seconds; after that
  // cancels `task` and gives up.
  Result<ByteVector, UpdateFailure> wait(std::chrono::milliseconds timeout,
                                         platform::https::Task& task);

 private:
  ByteVector received;
};

// The release a feed envelope offers, when it verifies with `publicKey` for
// `currentBuild`; else a feed failure naming the check that refused it.
Result<UpdateInfo, UpdateFailure> verifyUpdateFeed(std::span<const std::uint8_t> bytes,
                                                   std::span<const std::uint8_t> publicKey,
                                                   std::int64_t currentBuild);

// verifyUpdateFeed with the built-in release key, for any installed build.
Result<UpdateInfo, UpdateFailure> parseUpdateFeed(std::span<const std::uint8_t> bytes);

// The newer release, nothing when the feed offers none newer than
// `currentBuild` (logged), or the failure. Only the build decides;
// `currentVersion` is not consulted.
Result<std::optional<UpdateInfo>, UpdateFailure> fetchAvailableUpdate(
    std::int64_t currentBuild, std::string_view currentVersion, const FeedAddressSources& sources);

}  // namespace vexilo
