// Turns a signed update envelope into trusted release data.
//
// Everything the program learns about a release arrives as one small JSON
// envelope: the manifest document in base64 and an Ed25519 signature over the
// manifest's exact bytes. These checks verify the signature with the release
// key the caller supplies, read envelope and manifest strictly, and check
// every manifest field. Their order is part of the contract: the first
// failing check decides the Failure.
//
// Stateless; every function may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/ProcessInfo.h"
#include "update/check/Result.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::UpdateTrust {

// The error of every check. No text of its own: where a message shows one,
// caseName() gives its text. The numeric value is its code.
enum class Failure {
  invalidEnvelope,
  invalidSignature,
  invalidManifest,
  invalidURL,
  staleBuild,
  invalidDigest,
  archiveUnreadable,
  digestMismatch,
  buildMismatch,
  incompatibleOS,
};

// The case name, for example "invalidSignature".
std::string_view caseName(Failure failure);

// An "ota-dmg-v1" manifest, the update feed's.
struct Manifest {
  std::int64_t schema = 0;
  std::string type;
  std::string version;
  std::int64_t build = 0;
  std::string url;
  std::string sha256;
  std::string bundleSHA256;
  std::string bundleID;
  std::string notes;
  std::string minOS;
};

// A "manual-bundle-v1" manifest.
struct ManualManifest {
  std::int64_t schema = 0;
  std::string type;
  std::string version;
  std::int64_t build = 0;
  std::string bundleID;
  std::string bundleSHA256;
  std::string minOS;
};

class VerifiedUpdate;

using Bytes = std::span<const std::uint8_t>;

inline Bytes bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole check of a feed envelope. `publicKey` is the 32 raw bytes of the
// release key; `currentBuild` the installed build (0 when any release counts
// as newer); `operatingSystem` the system the release must run on;
// `allowedOrigin` the https origin (scheme and host, optionally a port) the
// archive must be fetched from.
Result<VerifiedUpdate, Failure> verify(
    Bytes envelope, Bytes publicKey, std::int64_t currentBuild,
    platform::OperatingSystemVersion operatingSystem = platform::operatingSystemVersion(),
    std::string_view allowedOrigin = build::updateOrigin);

// The same for a "manual-bundle-v1" manifest, which has no archive address
// and exactly seven keys.
Result<ManualManifest, Failure> verifyManual(
    Bytes envelope, Bytes publicKey, std::int64_t currentBuild,
    platform::OperatingSystemVersion operatingSystem = platform::operatingSystemVersion());

// A plain absolute https address: scheme https, a host, no user or password,
// no fragment. Port, path and query are not judged. Fails with invalidURL.
Result<void, Failure> requireHTTPS(std::string_view url);

// A staged bundle's build number must be the verified build written in
// canonical decimal ("42", never "042" or "+42"). Fails with buildMismatch.
Result<void, Failure> verifyStagedBuild(std::string_view build, const VerifiedUpdate& update);

// Proof that verify() passed: only verify() makes one, and nothing changes it
// afterwards. The download and staging steps take manifest data only in this
// form.
class VerifiedUpdate {
 public:
  const Manifest& manifest() const { return manifest_; }
  // The manifest's "url", checked to be https on the allowed origin.
  const std::string& archiveURL() const { return archiveURL_; }

 private:
  friend Result<VerifiedUpdate, Failure> verify(Bytes, Bytes, std::int64_t,
                                                platform::OperatingSystemVersion, std::string_view);
  VerifiedUpdate(Manifest manifest, std::string archiveURL)
      : manifest_(std::move(manifest)), archiveURL_(std::move(archiveURL)) {}

  Manifest manifest_;
  std::string archiveURL_;
};

// Limits of the wire format, checked before the work they bound.
inline constexpr std::size_t maxEnvelopeBytes = 1'048'576;
inline constexpr std::size_t maxManifestBytes = 524'288;
inline constexpr std::size_t maxNotesBytes = 32'768;
inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t signatureBytes = 64;
inline constexpr std::int64_t maxBuild = 2'147'483'647;

inline constexpr std::string_view feedManifestType = "ota-dmg-v1";
inline constexpr std::string_view manualManifestType = "manual-bundle-v1";

}  // namespace vexilo::UpdateTrust
