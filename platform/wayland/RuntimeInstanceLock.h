// The single running instance on a Wayland session, where no shared window
// property can say who runs: a file in the user's runtime directory
// (XDG_RUNTIME_DIR, private to the user and emptied at logout), held with
// an exclusive lock by the running instance and naming its process and
// bundle. The kernel drops the lock when that process ends, however it
// ends, so a stale file never blocks a new start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/UniqueFd.h"

namespace vexilo::platform::wayland {

struct InstanceRecord {
  pid_t pid = 0;
  std::optional<std::filesystem::path> bundlePath;
};

class RuntimeInstanceLock {
 public:
  // `directory` is the runtime directory; an empty path turns the guard off.
  explicit RuntimeInstanceLock(std::filesystem::path directory)
      : directory_(std::move(directory)) {}

  // Makes this process the running instance of `bundleIdentifier` unless
  // another holds that place. True when this process holds it.
  bool claim(const std::string& bundleIdentifier, pid_t pid, const std::string& bundlePath);
  // The instance that holds the place (this process included); nothing when
  // none does or the guard is off.
  std::optional<InstanceRecord> holder(const std::string& bundleIdentifier) const;

 private:
  std::optional<std::filesystem::path> lockPath(const std::string& bundleIdentifier) const;

  std::filesystem::path directory_;
  UniqueFd held_;
  std::optional<InstanceRecord> self_;
};

}  // namespace vexilo::platform::wayland
