// The program's actions as other programs reach them by name (a launcher's
// desktop actions, a script), and the running instance asked by a later
// start to show itself: org.freedesktop.Application on the session bus.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace vexilo::platform {

struct ApplicationActionHandlers {
  // By the name callers use; each takes no parameter.
  std::map<std::string, std::function<void()>> actions;
  // Another start of the program asks this one to show itself.
  std::function<void()> activate;
};

class ApplicationActions {
 public:
  virtual ~ApplicationActions() = default;

  // Offers `handlers` under `identifier` until this process ends. A handler
  // runs on the main loop after the caller has its answer, so that a window
  // it opens never keeps the caller waiting. False when the session has no
  // place for them (no bus, another process holds the name).
  virtual bool offer(const std::string& identifier, ApplicationActionHandlers handlers) = 0;
  // Asks the process that offers `identifier` to show itself; never starts
  // one. False when none answered: no bus, or nobody offers it.
  virtual bool activateRunning(const std::string& identifier) = 0;
};

// Where an application's object is, made from its identifier as GLib's
// applications make it: com.example.my-app is /com/example/my_app.
inline std::string applicationObjectPath(const std::string& identifier) {
  std::string path = "/" + identifier;
  for (char& c : path) {
    if (c == '.') {
      c = '/';
    } else if (c == '-') {
      c = '_';
    }
  }
  return path;
}

}  // namespace vexilo::platform
