// The running indicator's update check: the feed client of the update
// module, loaded on the first check so that an indicator that never checks
// carries none of OpenSSL, ICU's converters or libcurl.
#pragma once

#include <filesystem>

#include "app/FlagIndicator.h"

namespace vexilo {

// A check against the module in `bundle`/Contents/PlugIns. A module that
// cannot be loaded makes every check fail as a broken build (noFeed).
UpdateFetcher updateModuleFetcher(const std::filesystem::path& bundle);

}  // namespace vexilo
