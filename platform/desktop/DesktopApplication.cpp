#include "platform/desktop/DesktopApplication.h"

#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "core/Log.h"
#include "platform/gnome/GnomeInputSources.h"
#include "platform/kde/KdeGlobalShortcuts.h"
#include "platform/kde/KdeKeyboardLayouts.h"
#include "platform/layouts/XkbLayoutRegistry.h"
#include "platform/qt/QtStatusBar.h"
#include "platform/qt/TerminationSignals.h"
#include "platform/sway/SwayInputSources.h"
#include "platform/sway/SwayWindowFocus.h"
#include "platform/sway/SwayWindows.h"
#include "platform/wayland/CompositorHotKeys.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/XTrayPanel.h"

namespace vexilo::platform::desktop {

namespace {

// A report's output is standard output alone: the toolkit's own warnings
// (a missing runtime directory, a font) must not reach standard error.
void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// The part of a run that is the same on every display server: the desktop
// made once the toolkit's application exists, and the loop.
int runApplication(int argc, char** argv, const char* platformPlugin,
                   const std::function<std::unique_ptr<SessionDesktop>()>& makeDesktop,
                   const DesktopStart& start) {
  // Layouts and the hot key come from one display server; a toolkit on
  // another would place the tray and windows in other coordinates.
  qputenv("QT_QPA_PLATFORM", platformPlugin);

  int qtArgc = argc;
  QApplication application(qtArgc, argv);
  QApplication::setApplicationName("Vexilo");
  // The indicator lives in the tray; closing its notice window must not end it.
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<SessionDesktop> desktop = makeDesktop();
  if (!desktop) {
    return 1;
  }
  DesktopRun run = start(*desktop);

  // The termination sequence runs once, however the run ends: the loop
  // returns (a signal, the display server gone from our connection), or the
  // toolkit calls exit() because its own connection broke.
  bool terminated = false;
  auto terminate = [&run, &terminated] {
    if (!std::exchange(terminated, true)) {
      run.terminate();
    }
  };
  qt::TerminationSignals terminationSignals([] { QCoreApplication::quit(); });
  desktop->setSessionLostHandler([] { QCoreApplication::quit(); });
  qt::ExitHook exitHook(terminate);
  // Launch once the loop runs, as the application's did-finish-launching.
  QTimer::singleShot(0, &application, [&run] { run.launch(); });
  application.exec();
  terminate();
  return 0;
}

}  // namespace

int runDesktopApplication(int argc, char** argv, std::unique_ptr<x11::XConnection> connection,
                          const DesktopStart& start) {
  return runApplication(
      argc, argv, "xcb",
      [&connection] { return std::make_unique<x11::X11Desktop>(std::move(connection)); }, start);
}

int runSwayDesktopApplication(int argc, char** argv, const std::string& swaySocket,
                              const DesktopStart& start) {
  return runApplication(
      argc, argv, "wayland",
      [&swaySocket]() -> std::unique_ptr<SessionDesktop> {
        auto registry = std::make_shared<XkbLayoutRegistry>();
        auto layouts = sway::SwayInputSources::connect(swaySocket, registry);
        if (!layouts) {
          std::fputs(
              "Vexilo: cannot reach sway's IPC socket (SWAYSOCK); the compositor gives no "
              "keyboard layouts.\n",
              stderr);
          return nullptr;
        }
        sway::SwayInputSources& compositor = *layouts;
        // swaybar shows the menu as a window of its own, which sway would tile.
        auto placement = std::make_shared<sway::SwayWindowPlacement>(swaySocket);
        // Without it the program still runs, with one layout for every window.
        auto focus = sway::SwayWindowFocus::connect(swaySocket);
        sway::SwayWindowFocus* windows = focus.get();
        auto desktop = std::make_unique<wayland::WaylandDesktop>(
            std::move(layouts), std::make_unique<wayland::CompositorHotKeys>(),
            std::move(registry),
            [placement](const std::string& title, int width, int height) {
              return placement->floatBesideTheBar(title, width, height);
            },
            std::move(focus));
        desktop->watchCompositor(compositor.eventDescriptor(),
                                 [&compositor] { return compositor.dispatchEvents(); });
        if (windows != nullptr) {
          desktop->watchCompositor(windows->eventDescriptor(),
                                   [windows] { return windows->dispatchEvents(); });
        }
        return desktop;
      },
      start);
}

int runKdeDesktopApplication(int argc, char** argv, const DesktopStart& start) {
  return runApplication(
      argc, argv, "wayland",
      []() -> std::unique_ptr<SessionDesktop> {
        auto registry = std::make_shared<XkbLayoutRegistry>();
        // KWin drops its keyboard service while one layout is configured;
        // the layouts then come from its settings file, so a missing service
        // is no reason to refuse the session.
        return std::make_unique<wayland::WaylandDesktop>(
            std::make_unique<kde::KdeKeyboardLayouts>(QDBusConnection::sessionBus(), registry),
            std::make_unique<kde::KdeGlobalShortcuts>(QDBusConnection::sessionBus()),
            std::move(registry), nullptr, std::make_unique<kde::KdeWindowFocus>());
      },
      start);
}

int runGnomeDesktopApplication(int argc, char** argv,
                               std::unique_ptr<x11::XConnection> connection,
                               const DesktopStart& start) {
  const bool overX11 = connection != nullptr;
  return runApplication(
      argc, argv, overX11 ? "xcb" : "wayland",
      [&connection, overX11]() -> std::unique_ptr<SessionDesktop> {
        auto registry = std::make_shared<XkbLayoutRegistry>();
        auto layouts = gnome::GnomeInputSources::open(registry, gnome::ibusEngineNames());
        std::unique_ptr<qt::QtDesktop> desktop;
        if (!layouts) {
          if (!overX11) {
            std::fputs(
                "Vexilo: GNOME's input-source settings (org.gnome.desktop.input-sources) are "
                "not installed; the session gives no keyboard layouts.\n",
                stderr);
            return nullptr;
          }
          // The X server still has the layouts as XKB groups.
          logLine("GNOME input-source settings missing; layouts from the X server");
          return std::make_unique<x11::X11Desktop>(std::move(connection));
        }
        // GNOME binds Super+Space itself; its switcher is the one that counts.
        if (overX11) {
          desktop = std::make_unique<x11::X11Desktop>(
              std::move(connection),
              x11::DesktopOwnedLayouts{registry, std::move(layouts),
                                       std::make_unique<wayland::CompositorHotKeys>(),
                                       std::make_unique<gnome::GnomeWindowFocus>()});
        } else {
          desktop = std::make_unique<wayland::WaylandDesktop>(
              std::move(layouts), std::make_unique<wayland::CompositorHotKeys>(),
              std::move(registry), nullptr, std::make_unique<gnome::GnomeWindowFocus>());
        }
        desktop->qtStatusBar().setTrayHostPackage(gnome::kTrayExtensionPackage);
        return desktop;
      },
      start);
}

namespace {

// The screens through a toolkit application on `platformName`, made and
// ended here; `more` reads what else needs it while it runs.
ScreenFacts screenFactsThrough(const char* platformName,
                               const std::function<void(ScreenFacts&, double ratio)>& more) {
  ScreenFacts facts;
  QtMessageHandler previous = qInstallMessageHandler(quietMessages);
  qputenv("QT_QPA_PLATFORM", platformName);
  int argc = 1;
  char name[] = "Vexilo";
  char* argv[] = {name, nullptr};
  {
    QGuiApplication application(argc, argv);
    facts.screens = qt::qtScreens();
    double ratio = 1;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
      ratio = std::max(primary->devicePixelRatio(), 1.0);
    }
    if (more) {
      more(facts, ratio);
    }
  }
  qInstallMessageHandler(previous);
  return facts;
}

}  // namespace

ScreenFacts readScreenFacts(x11::XConnection& connection) {
  return screenFactsThrough("xcb", [&connection](ScreenFacts& facts, double ratio) {
    facts.trayPanelThickness = x11::trayPanelThickness(connection) / ratio;
  });
}

ScreenFacts readWaylandScreenFacts() {
  return screenFactsThrough("wayland", nullptr);
}

}  // namespace vexilo::platform::desktop
