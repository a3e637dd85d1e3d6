// Following layout changes: every burst of change notifications becomes one
// refresh of the tray icon.
#pragma once

#include "platform/interactive/InputSources.h"

namespace vexilo {

// The observer callback; `observer` is the FlagIndicator. Any thread.
void inputSourceChangedCallback(void* observer, platform::InputSourceNotification name);

}  // namespace vexilo
