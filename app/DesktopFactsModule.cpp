// The desktop module's second entry: the screens, the tray panel and the
// running instance for the doctor report, read without starting the
// indicator (no tray icon, no hot key, no log line).

#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>
#include <algorithm>
#include <cstring>

#include "app/FlagIndicator.h"
#include "app/ModuleEntries.h"
#include "platform/Bundle.h"
#include "platform/desktop/LinuxDesktop.h"
#include "platform/desktop/QtStatusBar.h"
#include "platform/desktop/XTrayPanel.h"

namespace {

VexiloRect cRect(const vexilo::platform::Rect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

// The report's output is standard output alone: the toolkit's own warnings
// (a missing runtime directory, a font) must not reach standard error.
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int vexilo_desktop_facts(VexiloDesktopFacts* facts) {
  using namespace vexilo;
  std::memset(facts, 0, sizeof *facts);
  auto connection = platform::desktop::XConnection::open();
  if (!connection) {
    return 1;
  }
  platform::desktop::X11Workspace workspace(*connection, [] {});
  facts->running = appIsRunning(workspace, platform::mainBundle()) ? 1 : 0;

  QtMessageHandler previous = qInstallMessageHandler(quietMessages);
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "Vexilo";
  char* argv[] = {name, nullptr};
  {
    QGuiApplication application(argc, argv);
    std::vector<platform::Screen> screens = platform::desktop::qtScreens();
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
    double ratio = 1;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
      ratio = std::max(primary->devicePixelRatio(), 1.0);
    }
    facts->menuBarThickness = platform::desktop::trayPanelThickness(*connection) / ratio;
  }
  qInstallMessageHandler(previous);
  return 0;
}
