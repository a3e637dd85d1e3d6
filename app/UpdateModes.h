// The command-line modes that talk to the update feed. They run inside the
// update module (libvexilo-update.so), which the entry point loads only for
// them.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "update/check/UpdateFeed.h"

namespace vexilo {

// The running program's feed address sources: `commandLine`, then its
// settings and its bundle.
FeedAddressSources programFeedSources(std::optional<std::string> commandLine);

// "--check-update": the feed's verdict as one line; 0, or 2 on failure.
int runCheckUpdate(const std::vector<std::string>& arguments, std::ostream& out);

// "--install-update": the same check, then the install pipeline for a newer
// release; one line, 0 when there is nothing to do, 2 on failure.
int runInstallUpdate(const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace vexilo
