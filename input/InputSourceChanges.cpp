#include "input/InputSourceChanges.h"

#include <memory>

#include "app/FlagIndicator.h"
#include "core/Log.h"

namespace vexilo {

void inputSourceChangedCallback(void* observer, platform::InputSourceNotification) {
  if (observer == nullptr) {
    return;
  }
  // Only the hop to the main loop happens here: this may run on any thread.
  std::shared_ptr<FlagIndicator> indicator =
      static_cast<FlagIndicator*>(observer)->weak_from_this().lock();
  if (!indicator) {
    return;
  }
  indicator->desktop().mainLoop().async([indicator] { indicator->inputSourceDidChange(); });
}

void FlagIndicator::inputSourceDidChange() {
  notificationsReceived += 1;
  if (notificationsReceived == 1) {
    logLine("notify selected-input-source-changed received");
  }
  if (refreshScheduled) {
    return;
  }
  refreshScheduled = true;
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  desktop_.mainLoop().async([weak] {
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
