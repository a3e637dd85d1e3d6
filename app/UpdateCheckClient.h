// The running indicator's update check: the feed client of the update
// module, loaded on the first check so that an indicator that never checks
// carries none of OpenSSL, ICU's converters or libcurl.
#pragma once

#include <filesystem>
#include <functional>

#include "update/check/UpdateChecks.h"

namespace vexilo {

struct UpdateModuleClient {
  // A check against the module in `bundle`/Contents/PlugIns. A module that
  // cannot be loaded makes every check fail as a broken build (noFeed).
  UpdateFetcher fetch;
  // Ends a check in flight at once and fails every later one, so that a
  // quitting indicator does not wait for the network. Any thread; loads
  // nothing.
  std::function<void()> stop;
};

UpdateModuleClient updateModuleClient(const std::filesystem::path& bundle);

}  // namespace vexilo
