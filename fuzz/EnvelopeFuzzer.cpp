// Feeds arbitrary bytes to the envelope checks, twice per input:
//  - as an envelope, verified with the campaign's fixed public key: reaches
//    the size, scanner, base64 and signature steps (and everything behind
//    them for the signed seeds and their mutations that keep the manifest);
//  - as a manifest, signed here with the campaign's private key: reaches every
//    manifest, digest and address check, which a mutated envelope almost never
//    gets to because its signature breaks.
// Any accepted result must satisfy what the checks promise; a broken promise
// aborts, like a sanitizer report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Files.h"
#include "platform/crypto/Ed25519.h"
#include "tools/ReleaseTool.h"
#include "update/check/JSONScanner.h"
#include "update/check/UpdateTrust.h"

namespace {

using namespace vexilo;

std::optional<platform::Ed25519PrivateKey> signingKey;
std::vector<std::uint8_t> publicKey;

constexpr std::int64_t installedBuild = 36;
constexpr platform::OperatingSystemVersion runningSystem{14, 2, 1};
constexpr const char* origin = "https://updates.example.com";

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

bool lowerHex64(const std::string& text) {
  if (text.size() != 64) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

void checkAccepted(const Result<UpdateTrust::VerifiedUpdate, UpdateTrust::Failure>& result) {
  if (!result) {
    require(static_cast<int>(result.error()) >= 0 && static_cast<int>(result.error()) < 10,
            "failure is one of the ten cases");
    return;
  }
  const UpdateTrust::Manifest& m = result->manifest();
  require(m.schema == 1, "schema 1");
  require(m.type == "ota-dmg-v1", "feed type");
  require(m.build > installedBuild && m.build <= 2147483647, "build newer and in range");
  require(lowerHex64(m.sha256) && lowerHex64(m.bundleSHA256), "digests are lower-case hex");
  require(m.notes.size() <= UpdateTrust::maxNotesBytes, "notes within limit");
  require(static_cast<bool>(UpdateTrust::requireHTTPS(result->archiveURL())), "archive is https");
  require(
      static_cast<bool>(UpdateTrust::verifyStagedBuild(std::to_string(m.build), result.value())),
      "canonical build text matches");
}

void checkAccepted(const Result<UpdateTrust::ManualManifest, UpdateTrust::Failure>& result) {
  if (!result) {
    return;
  }
  require(result->type == "manual-bundle-v1", "manual type");
  require(result->build > installedBuild && result->build <= 2147483647, "manual build");
  require(lowerHex64(result->bundleSHA256), "manual digest");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The campaign's key (make fuzz writes it and signs the seeds with it);
  // without one, a fresh key still drives the manifest half.
  if (const char* path = std::getenv("VEXILO_FUZZ_KEY")) {
    if (auto pem = platform::readWholeFile(path, 64 * 1024)) {
      signingKey = platform::Ed25519PrivateKey::fromPem(*pem);
    }
    require(signingKey.has_value(), "VEXILO_FUZZ_KEY names a readable Ed25519 key");
  } else {
    signingKey = platform::Ed25519PrivateKey::generate();
  }
  auto bytes = signingKey->publicKey();
  publicKey.assign(bytes.begin(), bytes.end());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  JSONScanner scanner(text);
  if (scanner.scan()) {
    require(nlohmann::json::accept(text.begin(), text.end()), "scanned text is JSON");
    require(text.find_first_not_of(" \t\r\n") != std::string_view::npos &&
                text[text.find_first_not_of(" \t\r\n")] == '{',
            "scanned text is an object");
  }

  checkAccepted(UpdateTrust::verify(input, publicKey, installedBuild, runningSystem, origin));
  checkAccepted(UpdateTrust::verifyManual(input, publicKey, installedBuild, runningSystem));

  if (size <= UpdateTrust::maxManifestBytes) {
    auto envelope = release::makeEnvelope(input, *signingKey);
    require(envelope.has_value(), "signing works");
    auto signedInput = UpdateTrust::bytesOf(*envelope);
    auto verified =
        UpdateTrust::verify(signedInput, publicKey, installedBuild, runningSystem, origin);
    checkAccepted(verified);
    // A manifest accepted this way must be accepted as an envelope's content
    // exactly when the scanner takes it.
    if (verified) {
      require(JSONScanner(text).scan(), "accepted manifest is strict JSON");
    }
    checkAccepted(UpdateTrust::verifyManual(signedInput, publicKey, installedBuild, runningSystem));
  }
  return 0;
}
