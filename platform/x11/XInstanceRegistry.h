// Running instances of one bundle identifier on this display: the instance
// that runs owns an X selection named after the identifier and the user,
// and its owner window carries the process id and bundle path.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/x11/XConnection.h"

namespace vexilo::platform::x11 {

struct RunningInstance {
  pid_t pid = 0;
  std::optional<std::string> bundlePath;
  XWindow window = 0;
};

class XInstanceRegistry {
 public:
  using ActivationHandler = std::function<void()>;

  XInstanceRegistry(XConnection& connection, ActivationHandler onActivate);
  ~XInstanceRegistry();
  XInstanceRegistry(const XInstanceRegistry&) = delete;
  XInstanceRegistry& operator=(const XInstanceRegistry&) = delete;

  // Takes the selection for `bundleIdentifier` unless someone holds it.
  // True when this process holds it afterwards.
  bool registerSelf(const std::string& bundleIdentifier, pid_t pid, const std::string& bundlePath);
  // The instance holding the selection for `bundleIdentifier` (this one
  // included), if any. When nobody holds the selection this registry asked
  // for in registerSelf, it takes it now: the holder quit after our claim
  // failed, and an instance that goes on without the claim would let a third
  // one start beside it.
  std::optional<RunningInstance> running(const std::string& bundleIdentifier);
  // Asks that instance to show itself. False when it is gone.
  bool activate(const RunningInstance& instance) const;

  static std::string selectionName(const std::string& bundleIdentifier, uid_t uid);

 private:
  void handleEvent(const XEventData& event);

  bool claim();

  XConnection& connection_;
  ActivationHandler onActivate_;
  XWindow window_ = 0;
  XAtom selection_ = 0;
  // What registerSelf asked for.
  std::optional<std::string> registeredIdentifier_;
};

}  // namespace vexilo::platform::x11
