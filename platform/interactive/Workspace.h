// Other running instances, and the system events the indicator watches
// besides layouts.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexilo::platform {

struct RunningApplication {
  pid_t processIdentifier = 0;
  bool isTerminated = false;
  // The instance's bundle directory; absent when it cannot be told.
  std::optional<std::filesystem::path> bundlePath;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Running applications with this bundle identifier, for the same user and
  // display, this process included, in the platform's order.
  virtual std::vector<RunningApplication> runningApplications(
      const std::string& bundleIdentifier) = 0;
  // Asks that instance to come to the front (show itself).
  virtual void activate(const RunningApplication& application) = 0;

  // `observer` runs on the main loop whenever the screen configuration changes.
  virtual void addScreenParametersObserver(std::function<void()> observer) = 0;
  // `observer` runs on the main loop when the system wakes from sleep.
  virtual void addWakeObserver(std::function<void()> observer) = 0;
  // `observer` runs on the main loop after one of `files` is written,
  // created or removed by anyone, also where its folder is made only later;
  // a burst of changes may come as one call.
  virtual void addFileObserver(std::vector<std::filesystem::path> files,
                               std::function<void()> observer) = 0;
};

}  // namespace vexilo::platform
