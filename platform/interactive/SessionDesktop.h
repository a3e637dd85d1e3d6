// What the run of the desktop module needs of a session's platform beyond
// the services the indicator uses: the single-instance claim and the news
// that the session's display server has gone.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/interactive/Desktop.h"

namespace vexilo::platform {

class SessionDesktop : public Desktop {
 public:
  // Makes this process the running instance of `bundleIdentifier` unless
  // another holds that place.
  virtual void registerSelf(const std::string& bundleIdentifier, pid_t pid,
                            const std::string& bundlePath) = 0;
  // Runs once, from the event loop, when the display server (or the
  // compositor) has gone away under us: the session ended.
  virtual void setSessionLostHandler(std::function<void()> handler) = 0;
};

}  // namespace vexilo::platform
