// An available release as the rest of the program sees it, apart from the
// feed client that makes it (so that code which only shows a release needs
// neither the network nor the crypto libraries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexilo {

using ByteVector = std::vector<std::uint8_t>;

// Only verifyUpdateFeed makes one from a feed.
struct UpdateInfo {
  std::string version = {};
  std::int64_t build = 0;
  // The verified archive address, on the update origin.
  std::string url = {};
  std::string sha256 = {};
  std::string notes = {};
  std::string minOS = {};
  // The envelope exactly as received, for the download to verify again.
  std::optional<ByteVector> signedEnvelope = {};

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

}  // namespace vexilo
