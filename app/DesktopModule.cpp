// The desktop module's entry: the interactive indicator on an X11 desktop.
// The main executable loads this library only for the interactive mode, so
// no other mode pays for the toolkit. Only C types cross the boundary: the
// executable carries its own copy of the C++ runtime.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/FlagIndicator.h"
#include "app/Module.h"
#include "app/ModuleEntries.h"
#include "app/UpdateCheckClient.h"
#include "flags/FlagChoiceStore.h"
#include "login/LaunchAtLogin.h"
#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/LinuxDesktop.h"
#include "platform/desktop/QtAlerts.h"
#include "platform/desktop/TerminationSignals.h"

int vexilo_desktop_main(int argc, char** argv) {
  using namespace vexilo;
  // This library has its own copy of the module values.
  initializeModuleValues(platform::homeDirectory(), std::vector<std::string>(argv, argv + argc));

  // Layouts and the hot key are X11 services; a toolkit on another display
  // server would place the tray and windows in other coordinates.
  auto connection = platform::desktop::XConnection::open();
  if (!connection) {
    std::fputs(
        "Vexilo: cannot open the X display (DISPLAY unset or the X server unreachable); the "
        "indicator needs an X11 session.\n",
        stderr);
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");

  int qtArgc = argc;
  QApplication application(qtArgc, argv);
  QApplication::setApplicationName("Vexilo");
  // The indicator lives in the tray; closing its notice window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  platform::desktop::LinuxDesktop desktop(std::move(connection));
  platform::desktop::QtAlertsInstallation alerts(desktop.mainLoop());
  const platform::Bundle& bundle = platform::mainBundle();
  if (auto identifier = bundle.identifier()) {
    desktop.x11Workspace().registerSelf(*identifier, platform::processIdentifier(),
                                        bundle.bundlePath.string());
  }

  auto indicator = std::make_shared<FlagIndicator>(FlagIndicator::Services{
      desktop,
      platform::UserDefaults::standard(),
      bundle,
      [](const std::optional<std::string>& id, const std::optional<std::string>& name) {
        return FlagChoiceStore::shared().emoji(id, name);
      },
      [] { return std::optional<std::string>(autostartLaunchLogLine(launchAtLoginSnapshot())); },
      updateModuleFetcher(bundle.bundlePath),
  });

  // The termination sequence runs once, however the run ends: the loop
  // returns (a signal, the X server gone from our connection), or the
  // toolkit calls exit() because its own connection broke.
  bool terminated = false;
  auto terminate = [&indicator, &terminated] {
    if (!std::exchange(terminated, true)) {
      indicator->applicationWillTerminate();
    }
  };
  platform::desktop::TerminationSignals terminationSignals([] { QCoreApplication::quit(); });
  desktop.setDisplayLostHandler([] { QCoreApplication::quit(); });
  platform::desktop::ExitHook exitHook(terminate);
  // Launch once the loop runs, as the application's did-finish-launching.
  QTimer::singleShot(0, &application, [&indicator] { indicator->applicationDidFinishLaunching(); });
  application.exec();
  terminate();
  return 0;
}
