// Every platform service the interactive indicator uses, in one place. The
// desktop module implements it over Qt (platform/qt) with the session's
// layouts and hot key (platform/x11, or a Wayland compositor's); the tests
// over memory and a virtual clock. Everything here is called on the main
// thread unless a method says otherwise.
#pragma once

#include "platform/alerts/Alert.h"
#include "platform/interactive/ApplicationActions.h"
#include "platform/interactive/Dock.h"
#include "platform/interactive/DesktopActions.h"
#include "platform/interactive/Graphics.h"
#include "platform/interactive/HotKeys.h"
#include "platform/interactive/InfoWindow.h"
#include "platform/interactive/InputSources.h"
#include "platform/interactive/MainLoop.h"
#include "platform/interactive/Screens.h"
#include "platform/interactive/StatusBar.h"
#include "platform/interactive/WindowFocus.h"
#include "platform/interactive/Workspace.h"

namespace vexilo::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual InputSources& inputSources() = 0;
  virtual HotKeys& hotKeys() = 0;
  virtual StatusBar& statusBar() = 0;
  virtual Graphics& graphics() = 0;
  virtual MainLoop& mainLoop() = 0;
  virtual Workspace& workspace() = 0;
  virtual InfoWindows& infoWindows() = 0;
  virtual Screens& screens() = 0;
  virtual Dock& dock() = 0;
  virtual DesktopActions& desktopActions() = 0;
  virtual ApplicationActions& applicationActions() = 0;
  virtual Alerts& alerts() = 0;
  virtual WindowFocus& windowFocus() = 0;

  // Ends the process with `status` without running the termination sequence.
  // The caller returns at once after calling it (a test platform only records it).
  virtual void exitProcess(int status) = 0;
};

}  // namespace vexilo::platform
