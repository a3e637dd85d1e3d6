// The desktop module's second entry: the screens, the tray panel and the
// running instance for the doctor report, read without starting the
// indicator (no tray icon, no hot key, no log line).

#include <algorithm>
#include <cstring>
#include <vector>

#include "indicator/FlagIndicator.h"
#include "app/ModuleEntries.h"
#include "platform/Bundle.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/x11/X11Desktop.h"

namespace {

VexiloRect cRect(const vexilo::platform::Rect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

}  // namespace

namespace {

// What an X11 session shows: the instance by its selection on the display.
bool readX11Facts(VexiloDesktopFacts* facts, vexilo::platform::desktop::ScreenFacts& read) {
  using namespace vexilo;
  auto connection = platform::x11::XConnection::open();
  if (!connection) {
    return false;
  }
  platform::x11::X11Workspace workspace(*connection, [] {});
  facts->running = appIsRunning(workspace, platform::mainBundle()) ? 1 : 0;
  read = platform::desktop::readScreenFacts(*connection);
  return true;
}

// What a Wayland session shows: the instance by its place in the runtime
// directory, the screens by the compositor.
bool readWaylandFacts(VexiloDesktopFacts* facts, vexilo::platform::desktop::ScreenFacts& read) {
  using namespace vexilo;
  platform::wayland::WaylandWorkspace workspace(platform::wayland::runtimeDirectory());
  facts->running = appIsRunning(workspace, platform::mainBundle()) ? 1 : 0;
  read = platform::desktop::readWaylandScreenFacts();
  return true;
}

}  // namespace

int vexilo_desktop_facts(const VexiloProgram* program, VexiloDesktopFacts* facts) {
  using namespace vexilo;
  modules::adoptProgram(program);
  std::memset(facts, 0, sizeof *facts);
  platform::desktop::ScreenFacts read;
  const bool wayland = platform::wayland::isWayland(
      platform::wayland::sessionKind(platform::wayland::processEnvironment));
  if (!(wayland ? readWaylandFacts(facts, read) : readX11Facts(facts, read))) {
    return 1;
  }
  const std::vector<platform::Screen>& screens = read.screens;
  std::size_t count = std::min<std::size_t>(screens.size(), VEXILO_MAX_SCREEN_FACTS);
  facts->screenCount = static_cast<int>(count);
  for (std::size_t i = 0; i < count; ++i) {
    VexiloScreenFacts& out = facts->screens[i];
    out.frame = cRect(screens[i].frame);
    out.safeAreaTop = screens[i].safeAreaTop;
    if (screens[i].auxiliaryTopLeftArea) {
      out.hasAuxiliaryTopLeftArea = 1;
      out.auxiliaryTopLeftArea = cRect(*screens[i].auxiliaryTopLeftArea);
    }
    if (screens[i].auxiliaryTopRightArea) {
      out.hasAuxiliaryTopRightArea = 1;
      out.auxiliaryTopRightArea = cRect(*screens[i].auxiliaryTopRightArea);
    }
  }
  facts->menuBarThickness = read.trayPanelThickness;
  return 0;
}
