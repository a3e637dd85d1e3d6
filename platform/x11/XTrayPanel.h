// The panel that holds the XEmbed system tray, as the X server sees it.
#pragma once

#include <functional>

#include "platform/x11/XConnection.h"

namespace vexilo::platform::x11 {

// The thickness of the panel holding the tray, in device pixels: its height
// when the tray lies horizontally, its width when vertically. 0 when no tray
// manager runs on the default screen, or its panel cannot be found.
int trayPanelThickness(XConnection& connection);

// Whether the XEmbed tray on the default screen lays its icons out in a
// column (its manager says so with _NET_SYSTEM_TRAY_ORIENTATION); false
// for a row, the usual case, and when no tray manager runs.
bool trayIsVertical(XConnection& connection);

// Follows the owner of the XEmbed tray selection of the default screen. A
// tray manager announces itself with a MANAGER message to the root window;
// its end is the destruction of its selection window, which the server does
// for a killed host too, as its connection closes.
class XTrayManagerWatch {
 public:
  // `changed` runs from the connection's dispatch each time the owner
  // changes, the way it changed (a new manager, or none).
  XTrayManagerWatch(XConnection& connection, std::function<void()> changed);
  XTrayManagerWatch(const XTrayManagerWatch&) = delete;
  XTrayManagerWatch& operator=(const XTrayManagerWatch&) = delete;

  bool managed() const { return manager_ != 0; }

 private:
  void follow(XWindow owner);
  void handleEvent(const XEventData& event);

  XConnection& connection_;
  std::function<void()> changed_;
  XAtom selection_ = 0;
  XAtom managerMessage_ = 0;
  XWindow manager_ = 0;
};

}  // namespace vexilo::platform::x11
