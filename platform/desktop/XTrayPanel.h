// The panel that holds the XEmbed system tray, as the X server sees it.
#pragma once

#include "platform/desktop/XConnection.h"

namespace vexilo::platform::desktop {

// The thickness of the panel holding the tray, in device pixels: its height
// when the tray lies horizontally, its width when vertically. 0 when no tray
// manager runs on the default screen, or its panel cannot be found.
int trayPanelThickness(XConnection& connection);

// Whether the XEmbed tray on the default screen lays its icons out in a
// column (its manager says so with _NET_SYSTEM_TRAY_ORIENTATION); false
// for a row, the usual case, and when no tray manager runs.
bool trayIsVertical(XConnection& connection);

}  // namespace vexilo::platform::desktop
