// The session's windows as the window manager announces them on the root
// window: the focused one in _NET_ACTIVE_WINDOW, the managed ones in
// _NET_CLIENT_LIST (a window that leaves the list has closed). Read on the
// X11 pieces' own connection, so that a focus change and a layout change
// reach the program in the order the server saw them.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/interactive/WindowFocus.h"
#include "platform/x11/XConnection.h"

namespace vexilo::platform::x11 {

class XWindowFocus final : public WindowFocus {
 public:
  // Selects the root window's property changes on `connection` (keeping
  // what other pieces selected there); the events reach this object as the
  // connection dispatches them, on the main loop. A window for which
  // `ownWindow` holds (the program's own: its taskbar window, a notice)
  // counts as no window: it keeps no layout, and clicking it leaves the
  // layout as it is.
  explicit XWindowFocus(XConnection& connection, std::function<bool(XWindow)> ownWindow = nullptr);

  // Asked each time: a window manager may start or go after the program.
  bool followsFocus() const override;
  std::optional<WindowId> focusedWindow() override;
  void startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                      std::function<void(WindowId)> windowClosed) override;
  void stopFollowing() override;

 private:
  void handleEvent(const XEventData& event);
  void clientListChanged();
  std::optional<std::vector<XWindow>> clientList() const;

  XConnection& connection_;
  std::function<bool(XWindow)> ownWindow_;
  XAtom activeWindowAtom_ = 0;
  XAtom clientListAtom_ = 0;
  XAtom supportedAtom_ = 0;
  XAtom wmCheckAtom_ = 0;
  bool following_ = false;
  std::function<void(std::optional<WindowId>)> focusChanged_;
  std::function<void(WindowId)> windowClosed_;
  // The managed windows as last listed, sorted; a window missing from the
  // next list has closed.
  std::vector<XWindow> clients_;
};

}  // namespace vexilo::platform::x11
