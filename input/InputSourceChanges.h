// Following layout changes: every burst of change notifications becomes one
// refresh of the tray icon.
#pragma once

#include <memory>

#include "platform/interactive/Desktop.h"
#include "platform/interactive/InputSources.h"

namespace vexilo {

// The change-handling part of the indicator. The indicator derives from it,
// gives it the desktop and the refresh, and starts the observation once it
// lives in its shared pointer. Everything but the callback runs on the main
// loop.
class InputSourceChanges {
 public:
  // Registers for the platform's layout-change notifications; `self` is
  // this object, held weakly by the notification callback.
  void observeInputSources(std::weak_ptr<InputSourceChanges> self);
  // Stops the notifications (termination, destruction).
  void stopObservingInputSources();
  void inputSourceDidChange();

  long long notificationsReceived = 0;
  bool refreshScheduled = false;

 protected:
  ~InputSourceChanges() = default;
  virtual platform::Desktop& desktop() const = 0;
  virtual void refresh(bool force) = 0;

 private:
  friend void inputSourceChangedCallback(void* observer, platform::InputSourceNotification name);
  // Set once before the first notification; read from any thread after.
  std::weak_ptr<InputSourceChanges> self_;
};

// The observer callback; `observer` is the InputSourceChanges. Any thread.
void inputSourceChangedCallback(void* observer, platform::InputSourceNotification name);

}  // namespace vexilo
