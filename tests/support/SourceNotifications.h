// Counts the layout-change notifications that reach an observer of an
// InputSources implementation.
#pragma once

#include "platform/interactive/InputSources.h"

namespace vexilo::test {

// A test object hands itself to an InputSources as the observer; the counters only ever grow.
struct SourceNotifications {
  int selected = 0;
  int enabled = 0;
  // The observer pointer is the struct that observe() registered, so it must outlive those
  // registrations; every name other than selectedKeyboardInputSourceChanged counts under enabled.
  static void callback(void* observer, platform::InputSourceNotification name) {
    auto* self = static_cast<SourceNotifications*>(observer);
    (name == platform::InputSourceNotification::selectedKeyboardInputSourceChanged
         ? self->selected
         : self->enabled) += 1;
  }
  // Registers the one callback twice, once per notification.
  void observe(platform::InputSources& sources) {
    sources.addObserver(this, callback,
                        platform::InputSourceNotification::selectedKeyboardInputSourceChanged);
    sources.addObserver(this, callback,
                        platform::InputSourceNotification::enabledKeyboardInputSourcesChanged);
  }
};

}  // namespace vexilo::test
