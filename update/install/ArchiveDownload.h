// The download step of the install path: from an available release to a
// verified image on disk, with only built-in and signed data trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/Bundle.h"
#include "update/check/Result.h"
#include "update/check/UpdateFailure.h"
#include "update/check/UpdateFeed.h"

namespace vexilo {

// What the download and staging steps trust: the built-in release key, the
// release's signed envelope and the running bundle's build number.
struct TrustedInputs {
  std::vector<std::uint8_t> publicKey;
  std::vector<std::uint8_t> envelope;
  std::int64_t currentBuild = 0;
};

// The inputs for `release`, or nothing when the key does not decode to 32
// bytes, the release carries no envelope, or the installed bundle's
// CFBundleVersion is not a build number in canonical decimal text.
std::optional<TrustedInputs> trustedInputs(const UpdateInfo& release,
                                           const platform::Bundle& installed);

// A build number written exactly as the number prints: an optional "-",
// digits without leading zeros, within 64 bits. "036", "+36" and "" are not
// build numbers, so no two texts name the same build.
std::optional<std::int64_t> canonicalBuildNumber(std::string_view text);

// Verifies the release's envelope again with the built-in key and the
// installed build, then downloads its image into the system temporary
// directory (see UpdateDownload::fetch). Returns the image's address; the
// image and its directory are the caller's to remove.
Result<std::filesystem::path, UpdateFailure> downloadUpdateArchive(const UpdateInfo& release,
                                                                   const platform::Bundle& installed);

// The program's own cache directory, created if missing: the user's cache
// directory + "Vexilo".
std::filesystem::path updateCacheDirectory();

}  // namespace vexilo
