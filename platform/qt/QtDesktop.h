// What every session's desktop shares: the Qt tray, images, windows,
// screens, taskbar fallback and main loop, the freedesktop actions, the
// actions by name on the session bus, the layout registry installed for flag
// resolution, the watch on the display server's socket, and the way out of
// the process. A session's desktop (X11Desktop, WaylandDesktop) adds its
// layouts, hot key and workspace.
#pragma once

#include <functional>
#include <memory>

#include "platform/interactive/SessionDesktop.h"
#include "platform/layouts/LayoutRegistry.h"
#include "platform/qt/DBusApplicationActions.h"
#include "platform/qt/FreedesktopActions.h"
#include "platform/qt/QtAlerts.h"
#include "platform/qt/QtDock.h"
#include "platform/qt/QtGraphics.h"
#include "platform/qt/QtInfoWindows.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtStatusBar.h"

class QSocketNotifier;

namespace vexilo::platform::qt {

// What the session's display server lets the toolkit's pieces know and do,
// each none where it has nothing: where a native window is on the screen,
// which way the tray runs, where the menu opens as a window of its own, and
// what the taskbar fallback's window gets once made (see QtStatusBar.h,
// QtDock.h).
struct WindowSystemHooks {
  WindowLocator locator;
  // Open the menu on a host's context-menu request too (QtStatusItem).
  bool menuOnContextRequest = false;
  TrayOrientation verticalTray;
  MenuPlacement menuPlacement;
  DockWindowMade dockWindowMade;
};

class QtDesktop : public SessionDesktop {
 public:
  // Takes the layout registry back from flag resolution if it is still this
  // desktop's. The session's own services (its subclass's) end first, then
  // the watch on the display server, then the toolkit's services in the
  // reverse of their order below.
  ~QtDesktop() override;
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;

  StatusBar& statusBar() override { return statusBar_; }
  Graphics& graphics() override { return graphics_; }
  MainLoop& mainLoop() override { return mainLoop_; }
  InfoWindows& infoWindows() override { return infoWindows_; }
  Screens& screens() override { return screens_; }
  Dock& dock() override { return dock_; }
  DesktopActions& desktopActions() override { return desktopActions_; }
  ApplicationActions& applicationActions() override { return applicationActions_; }
  Alerts& alerts() override { return alerts_; }
  // At once, as the caller asks: no toolkit teardown while its objects are
  // still in use on the stack below us.
  void exitProcess(int status) final;
  void setSessionLostHandler(std::function<void()> handler) final {
    sessionLost_ = std::move(handler);
  }

  const std::shared_ptr<const LayoutRegistry>& layoutRegistry() const { return layoutRegistry_; }
  QtStatusBar& qtStatusBar() { return statusBar_; }
  QtInfoWindows& qtInfoWindows() { return infoWindows_; }

 protected:
  // Needs a QApplication. `registry` names the session's layouts and is
  // installed for flag resolution while this desktop lives.
  QtDesktop(std::shared_ptr<const LayoutRegistry> registry, WindowSystemHooks hooks);

  // The display server's (or compositor's) connection: `readable` runs
  // whenever `descriptor` has something to read. Replaces an earlier watch.
  void watchDisplay(int descriptor, std::function<void()> readable);
  // The watch, as the context of further connections that end with it;
  // null before watchDisplay.
  QSocketNotifier* displayWatch() const { return displayWatch_.get(); }
  // The display server has gone: its socket, if watched here, is no longer
  // watched (a closed socket reads as ready for ever), and the session-lost
  // handler runs.
  void displayLost();

 private:
  std::shared_ptr<const LayoutRegistry> layoutRegistry_;
  QtMainLoop mainLoop_;
  QtGraphics graphics_;
  QtStatusBar statusBar_;
  QtInfoWindows infoWindows_;
  QtScreens screens_;
  QtDock dock_;
  FreedesktopActions desktopActions_;
  DBusApplicationActions applicationActions_;
  QtAlerts alerts_{mainLoop_};
  std::function<void()> sessionLost_;
  std::unique_ptr<QSocketNotifier> displayWatch_;
};

}  // namespace vexilo::platform::qt
