#include "input/InputSourceChanges.h"

#include <memory>

#include "core/Log.h"

namespace vexilo {

void inputSourceChangedCallback(void* observer, platform::InputSourceNotification) {
  if (observer == nullptr) {
    return;
  }
  // Only the hop to the main loop happens here: this may run on any thread.
  std::shared_ptr<InputSourceChanges> changes =
      static_cast<InputSourceChanges*>(observer)->self_.lock();
  if (!changes) {
    return;
  }
  changes->desktop().mainLoop().async(
      [changes] { changes->inputSourceDidChange(); });
}

void InputSourceChanges::observeInputSources(std::weak_ptr<InputSourceChanges> self) {
  self_ = std::move(self);
  platform::InputSources& sources = desktop().inputSources();
  sources.addObserver(this, inputSourceChangedCallback,
                      platform::InputSourceNotification::selectedKeyboardInputSourceChanged);
  sources.addObserver(this, inputSourceChangedCallback,
                      platform::InputSourceNotification::enabledKeyboardInputSourcesChanged);
}

void InputSourceChanges::stopObservingInputSources() {
  desktop().inputSources().removeEveryObserver(this);
}

void InputSourceChanges::inputSourceDidChange() {
  notificationsReceived += 1;
  if (notificationsReceived == 1) {
    logLine("notify selected-input-source-changed received");
  }
  if (refreshScheduled) {
    return;
  }
  refreshScheduled = true;
  std::weak_ptr<InputSourceChanges> weak = self_;
  desktop().mainLoop().async([weak] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // Cleared before the refresh, so that a change arriving while it runs
    // queues another one instead of being lost.
    self->refreshScheduled = false;
    self->refresh(false);
  });
}

}  // namespace vexilo
