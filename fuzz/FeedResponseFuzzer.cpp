// Feeds arbitrary bytes to the feed client's handling of a response, as the
// HTTPS session would deliver it to the feed request's delegate: redirects,
// the final response's address, status and announced length, the body in
// chunks, the transfer's end; then the body through the envelope checks.
//
// The input is a script: a 12-byte header (missing bytes read as zero),
// then the body.
//   0      bits 0-1 redirects (0-3), bit 2 body signed as a manifest with
//          the campaign's key, bits 3-4 transfer end (none, cancelled,
//          timed out, failed), bits 5-7 final address (of the table below)
//   1-3    each redirect: bits 0-2 its address, bits 3-5 the new address,
//          bits 6-7 its status (301, 302, 307, 308)
//   4-5    final status, 16 bits big-endian
//   6-9    announced length, 32 bits big-endian, signed (-1: none)
//   10     chunk size (0: the whole body at once)
//   11     0xf0 to 0xff: the body comes 16 to 256 times, each time whole, to
//          reach the size limit; below that once (kept rare and in few
//          calls, so that the limit does not slow every run)
//
// Promised, by an independent account of the script:
//  - a body is returned exactly when every followed redirect stayed on
//    https, the final answer is 2xx from an https address, neither the
//    announced length nor the bytes received exceed the limit, some bytes
//    came and the transfer ended cleanly; and it is exactly the bytes sent;
//  - a release read from a body carries that body as its signed envelope,
//    a build above zero and an https archive address.
// A broken promise aborts, like a sanitizer report.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/Ed25519.h"
#include "platform/https/Session.h"
#include "tools/ReleaseTool.h"
#include "update/check/UpdateFeed.h"
#include "update/check/UpdateTrust.h"

namespace {

using namespace vexilo;
namespace https = platform::https;

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

struct Address {
  std::optional<std::string> url;
  bool secure;  // what an https-only client may go to
};

const std::array<Address, 8> addresses{{
    {"https://updates.example.com/feed.json", true},
    {"http://updates.example.com/feed.json", false},
    {"https://user@updates.example.com/feed.json", false},
    {"https://updates.example.com/feed.json#top", false},
    {"HTTPS://Updates.Example.COM:8443/feed.json?a=b", true},
    {"", false},
    {"https:///feed.json", false},
    {std::nullopt, false},
}};
constexpr std::array<long, 4> redirectStatuses{301, 302, 307, 308};

std::optional<platform::Ed25519PrivateKey> signingKey;
std::vector<std::uint8_t> publicKey;
// Handed to the delegate's wait, which cancels it only when the completion
// never comes; it is never started.
std::unique_ptr<https::Session> idleSession;
std::optional<https::Task> idleTask;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  signingKey = platform::Ed25519PrivateKey::generate();
  auto bytes = signingKey->publicKey();
  publicKey.assign(bytes.begin(), bytes.end());
  idleSession = std::make_unique<https::Session>(https::Configuration::ephemeral(),
                                                 std::make_shared<HTTPSRedirectDelegate>());
  idleTask = idleSession->dataTask("https://updates.example.com/feed.json");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 12> header{};
  const std::size_t headerBytes = std::min(size, header.size());
  std::copy(data, data + headerBytes, header.begin());
  const std::span<const std::uint8_t> body(data + headerBytes, size - headerBytes);

  const int redirects = header[0] & 3;
  const bool signedManifest = header[0] & 4;
  const int end = (header[0] >> 3) & 3;
  const Address& finalAddress = addresses[header[0] >> 5];
  const long status = (header[4] << 8) | header[5];
  const std::int64_t announced = static_cast<std::int32_t>(
      (std::uint32_t{header[6]} << 24) | (header[7] << 16) | (header[8] << 8) | header[9]);
  const std::size_t chunk = header[10] == 0 ? std::max<std::size_t>(body.size(), 1) : header[10];
  const int copies = header[11] < 0xf0 ? 1 : (header[11] - 0xef) * 16;

  std::vector<std::uint8_t> payload(body.begin(), body.end());
  if (signedManifest) {
    auto envelope = release::makeEnvelope(body, *signingKey);
    require(envelope.has_value(), "signing works");
    payload.assign(envelope->begin(), envelope->end());
  }

  auto delegate = std::make_shared<HTTPSRedirectDelegate>();
  bool expectBody = true;
  bool cancelled = false;
  std::optional<https::Response> refusedRedirect;
  for (int i = 0; i < redirects; ++i) {
    const std::uint8_t step = header[1 + i];
    const Address& from = addresses[step & 7];
    const Address& to = addresses[(step >> 3) & 7];
    https::Response response{from.url, redirectStatuses[step >> 6], -1};
    if (!to.url) {
      continue;  // a redirect always names where it goes
    }
    auto decision = delegate->willPerformRedirection(response, *to.url);
    require((decision == https::RedirectDecision::follow) == (from.secure && to.secure),
            "only https to https is followed");
    if (decision == https::RedirectDecision::refuse) {
      // The redirect response itself is then the final one.
      refusedRedirect = response;
      break;
    }
  }
  https::Response final{finalAddress.url, status, announced};
  if (refusedRedirect) {
    final = *refusedRedirect;
  }
  expectBody = final.statusCode >= 200 && final.statusCode <= 299 &&
               (refusedRedirect ? false : finalAddress.secure) &&
               final.expectedContentLength <= static_cast<std::int64_t>(delegate->limit);
  auto disposition = delegate->didReceiveResponse(final);
  require(disposition != https::Disposition::pause, "the feed request never pauses");
  require((disposition == https::Disposition::proceed) == expectBody,
          "the response is taken exactly when acceptable");
  cancelled = disposition == https::Disposition::cancel;

  std::vector<std::uint8_t> sent;
  const std::size_t step = copies > 1 ? payload.size() : chunk;
  for (int copy = 0; copy < copies && !cancelled && !payload.empty(); ++copy) {
    for (std::size_t at = 0; at < payload.size() && !cancelled; at += step) {
      auto part =
          std::span<const std::uint8_t>(payload).subspan(at, std::min(step, payload.size() - at));
      auto answer = delegate->didReceiveData(part);
      require(answer != https::Disposition::pause, "the feed request never pauses");
      if (answer == https::Disposition::cancel) {
        require(sent.size() + part.size() > delegate->limit, "data refused only beyond the limit");
        cancelled = true;
        expectBody = false;
      } else {
        sent.insert(sent.end(), part.begin(), part.end());
      }
    }
  }
  require(sent.size() <= delegate->limit, "never more than the limit is kept");

  std::optional<https::TransportError> error;
  if (cancelled) {
    error = https::TransportError{https::TransportError::Kind::cancelled, "cancelled"};
  } else if (end != 0) {
    error =
        https::TransportError{static_cast<https::TransportError::Kind>(end - 1), "transfer ended"};
    expectBody = false;
  }
  if (sent.empty()) {
    expectBody = false;
  }
  delegate->didComplete(error);
  auto result = delegate->wait(std::chrono::milliseconds(0), *idleTask);
  require(result.ok() == expectBody, "a body exactly when the response was acceptable");
  if (!result) {
    require(result.error().kind == UpdateFailure::Kind::download, "a download failure");
    require(!result.error().message.empty(), "the failure says why");
    return 0;
  }
  require(result.value() == sent, "the body is the bytes sent");

  auto release = verifyUpdateFeed(result.value(), publicKey, 0);
  if (!release) {
    require(release.error().kind == UpdateFailure::Kind::feed, "a feed failure");
    return 0;
  }
  require(release->signedEnvelope && *release->signedEnvelope == result.value(),
          "the release keeps the envelope it came in");
  require(release->build > 0, "a build above zero");
  require(UpdateTrust::requireHTTPS(release->url).ok(), "an https archive");
  return 0;
}
