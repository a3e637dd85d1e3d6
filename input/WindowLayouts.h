// A layout per window: the layout in use when a window loses the focus is
// its own, and it comes back when the window gets the focus again; a window
// seen for the first time starts with the first layout of the list. The
// entries of closed windows are forgotten.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/interactive/Desktop.h"

namespace vexilo {

class WindowLayouts {
 public:
  explicit WindowLayouts(platform::Desktop& desktop) : desktop_(desktop) {}
  ~WindowLayouts();
  WindowLayouts(const WindowLayouts&) = delete;
  WindowLayouts& operator=(const WindowLayouts&) = delete;

  // Starts or stops following the focus. On, the focused window keeps the
  // layout in use now; off, every entry is forgotten.
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }

  // The layout in use changed, whoever changed it (Super+Space, the desktop,
  // another program, a restore): it becomes the focused window's.
  void layoutChanged();

  // The window manager's news, on the main loop.
  void focusChanged(std::optional<platform::WindowId> window);
  void windowClosed(platform::WindowId window);

  // The layout each window keeps, by source identifier.
  const std::map<platform::WindowId, std::string>& entries() const { return layouts_; }
  std::optional<platform::WindowId> focusedWindow() const { return focused_; }

 private:
  std::optional<std::string> currentLayout() const;
  void remember(std::optional<platform::WindowId> window);
  void restore(platform::WindowId window);

  platform::Desktop& desktop_;
  bool enabled_ = false;
  std::optional<platform::WindowId> focused_;
  std::map<platform::WindowId, std::string> layouts_;
};

}  // namespace vexilo
