#include "input/WindowLayouts.h"

#include <vector>

#include "core/Log.h"
#include "input/InputSourceServices.h"
#include "platform/TextEncoding.h"

namespace vexilo {

WindowLayouts::~WindowLayouts() {
  if (enabled_) {
    desktop_.windowFocus().stopFollowing();
  }
}

void WindowLayouts::setEnabled(bool enabled) {
  if (enabled == enabled_) {
    return;
  }
  platform::WindowFocus& focus = desktop_.windowFocus();
  enabled_ = enabled;
  layouts_.clear();
  focused_.reset();
  if (!enabled) {
    focus.stopFollowing();
    return;
  }
  focus.startFollowing([this](std::optional<platform::WindowId> window) { focusChanged(window); },
                       [this](platform::WindowId window) { windowClosed(window); });
  // The window the user works in now keeps what it has; nothing changes.
  focused_ = focus.focusedWindow();
  remember(focused_);
}

std::optional<std::string> WindowLayouts::currentLayout() const {
  return sourceID(currentInputSource(desktop_.inputSources()));
}

void WindowLayouts::remember(std::optional<platform::WindowId> window) {
  if (!window) {
    return;
  }
  if (auto layout = currentLayout()) {
    layouts_[*window] = *layout;
  }
}

void WindowLayouts::layoutChanged() {
  if (enabled_) {
    remember(focused_);
  }
}

void WindowLayouts::focusChanged(std::optional<platform::WindowId> window) {
  if (!enabled_ || window == focused_) {
    return;
  }
  // Read now, not from the last change handled: a switch just before the
  // click may not have reached us yet, and it belongs to the window left.
  remember(focused_);
  focused_ = window;
  if (window) {
    restore(*window);
  }
}

void WindowLayouts::restore(platform::WindowId window) {
  platform::InputSources& sources = desktop_.inputSources();
  auto listed = sources.enabledSelectableKeyboardSources();
  if (!listed || listed->empty()) {
    return;
  }
  std::optional<platform::InputSource> target;
  if (auto known = layouts_.find(window); known != layouts_.end()) {
    for (const platform::InputSource& source : *listed) {
      if (sourceID(source) == known->second) {
        target = source;
        break;
      }
    }
  }
  // A new window, or one whose layout left the list: the first layout, as
  // a window starts with it where the desktop keeps layouts per window.
  if (!target) {
    target = listed->front();
  }
  std::optional<std::string> identifier = sourceID(*target);
  if (!identifier) {
    return;
  }
  layouts_[window] = *identifier;
  if (identifier == currentLayout()) {
    return;
  }
  std::int32_t status = sources.selectInputSource(*target);
  logLine("layout restored window=" + std::to_string(window) +
          " source=" + platform::printable(*identifier) +
          (status == 0 ? std::string() : " status=" + std::to_string(status)));
}

void WindowLayouts::windowClosed(platform::WindowId window) {
  layouts_.erase(window);
  if (focused_ == window) {
    focused_.reset();
  }
}

}  // namespace vexilo
