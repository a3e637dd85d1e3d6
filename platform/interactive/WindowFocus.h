// The session's windows as a layout per window needs them: which one has the
// keyboard focus, and which ones were closed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexilo::platform {

// A window as the session's window manager names it: an X window id, a
// sway container id.
using WindowId = std::uint64_t;

// A desktop that keeps a layout per window itself (KDE Plasma's keyboard
// settings, GNOME's input-source settings): whether that is on, and where
// the user turns it on and off.
struct DesktopPerWindowLayouts {
  bool on = false;
  // Where the setting lives, for the menu's tooltip, in Russian.
  std::string settingPlace;
};

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;

  // The desktop's own setting where it keeps layouts per window itself; the
  // program then keeps none.
  virtual std::optional<DesktopPerWindowLayouts> desktopPerWindowLayouts() { return std::nullopt; }
  // Whether this session tells a program which window has the focus.
  virtual bool followsFocus() const = 0;
  // The window with the keyboard focus now; nothing when none has it (the
  // desktop itself, no window manager) or the session does not say.
  virtual std::optional<WindowId> focusedWindow() = 0;
  // From now on, on the main loop: `focusChanged` with the newly focused
  // window each time the focus moves (nothing: no window has it), and
  // `windowClosed` with each window that is gone. Replaces earlier
  // handlers.
  virtual void startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                              std::function<void(WindowId)> windowClosed) = 0;
  // No handler runs after this returns.
  virtual void stopFollowing() = 0;
};

// A session that says nothing of its windows.
class NoWindowFocus : public WindowFocus {
 public:
  bool followsFocus() const override { return false; }
  std::optional<WindowId> focusedWindow() override { return std::nullopt; }
  void startFollowing(std::function<void(std::optional<WindowId>)>,
                      std::function<void(WindowId)>) override {}
  void stopFollowing() override {}
};

}  // namespace vexilo::platform
