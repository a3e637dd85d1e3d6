// The toolkit's side of the desktop module's two entries: the application
// object, the session's desktop, its event loop and the ways a run ends, so
// that the entries in app/ only put the indicator together.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/interactive/Screens.h"
#include "platform/interactive/SessionDesktop.h"
#include "platform/x11/XConnection.h"

namespace vexilo::platform::desktop {

// What the owner of a run does: `launch` once the loop runs, `terminate`
// exactly once however the run ends.
struct DesktopRun {
  std::function<void()> launch;
  std::function<void()> terminate;
};

using DesktopStart = std::function<DesktopRun(SessionDesktop& desktop)>;

// Runs the interactive application on `connection`'s X display: makes the
// toolkit's application and the desktop, lets `start` set up its owner, and
// runs the loop until a termination signal, the X server going away, or the
// toolkit's own exit. Returns the process status.
int runDesktopApplication(int argc, char** argv, std::unique_ptr<x11::XConnection> connection,
                          const DesktopStart& start);

// The same on a Wayland session whose layouts sway's IPC gives (the
// toolkit on its Wayland plugin, the tray as a StatusNotifierItem).
int runSwayDesktopApplication(int argc, char** argv, const std::string& swaySocket,
                              const DesktopStart& start);

// The same on KDE Plasma's Wayland session: KWin's keyboard service for the
// layouts and KDE's global shortcut service for the hot key.
int runKdeDesktopApplication(int argc, char** argv, const DesktopStart& start);

// The same in a GNOME session: GNOME's input sources for the layouts and
// GNOME's own shortcut for switching, over X11 on `connection`, or over
// Wayland when it is null.
int runGnomeDesktopApplication(int argc, char** argv,
                               std::unique_ptr<x11::XConnection> connection,
                               const DesktopStart& start);

struct ScreenFacts {
  // In the platform's order, bottom-left coordinates of the primary screen.
  std::vector<Screen> screens;
  // Of the panel that holds the tray, in points; 0 without one.
  double trayPanelThickness = 0;
};

// The screens and the tray panel as the toolkit sees them, without a tray
// icon or any window; the toolkit's own warnings are kept off standard error.
ScreenFacts readScreenFacts(x11::XConnection& connection);

// The same in a Wayland session: the screens as the compositor announces
// them; no panel thickness (no Wayland client learns it).
ScreenFacts readWaylandScreenFacts();

}  // namespace vexilo::platform::desktop
