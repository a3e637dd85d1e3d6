#include "platform/desktop/DesktopApplication.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <utility>

#include "platform/desktop/LinuxDesktop.h"
#include "platform/desktop/QtAlerts.h"
#include "platform/desktop/QtStatusBar.h"
#include "platform/desktop/TerminationSignals.h"
#include "platform/desktop/XTrayPanel.h"

namespace vexilo::platform::desktop {

namespace {

// A report's output is standard output alone: the toolkit's own warnings
// (a missing runtime directory, a font) must not reach standard error.
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int runDesktopApplication(int argc, char** argv, std::unique_ptr<XConnection> connection,
                          const std::function<DesktopRun(LinuxDesktop& desktop)>& start) {
  // Layouts and the hot key are X11 services; a toolkit on another display
  // server would place the tray and windows in other coordinates.
  qputenv("QT_QPA_PLATFORM", "xcb");

  int qtArgc = argc;
  QApplication application(qtArgc, argv);
  QApplication::setApplicationName("Vexilo");
  // The indicator lives in the tray; closing its notice window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  LinuxDesktop desktop(std::move(connection));
  QtAlertsInstallation alerts(desktop.mainLoop());
  DesktopRun run = start(desktop);

  // The termination sequence runs once, however the run ends: the loop
  // returns (a signal, the X server gone from our connection), or the
  // toolkit calls exit() because its own connection broke.
  bool terminated = false;
  auto terminate = [&run, &terminated] {
    if (!std::exchange(terminated, true)) {
      run.terminate();
    }
  };
  TerminationSignals terminationSignals([] { QCoreApplication::quit(); });
  desktop.setDisplayLostHandler([] { QCoreApplication::quit(); });
  ExitHook exitHook(terminate);
  // Launch once the loop runs, as the application's did-finish-launching.
  QTimer::singleShot(0, &application, [&run] { run.launch(); });
  application.exec();
  terminate();
  return 0;
}

ScreenFacts readScreenFacts(XConnection& connection) {
  ScreenFacts facts;
  QtMessageHandler previous = qInstallMessageHandler(quietMessages);
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "Vexilo";
  char* argv[] = {name, nullptr};
  {
    QGuiApplication application(argc, argv);
    facts.screens = qtScreens();
    double ratio = 1;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
      ratio = std::max(primary->devicePixelRatio(), 1.0);
    }
    facts.trayPanelThickness = trayPanelThickness(connection) / ratio;
  }
  qInstallMessageHandler(previous);
  return facts;
}

}  // namespace vexilo::platform::desktop
