// The desktop module's entry: the interactive indicator on an X11 desktop or
// a Wayland session that gives programs its keyboard layouts.
// The main executable loads this library only for the interactive mode, so
// no other mode pays for the toolkit. Only C types cross the boundary: the
// executable carries its own copy of the C++ runtime.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "indicator/FlagIndicator.h"
#include "core/Log.h"
#include "core/ProgramValues.h"
#include "app/ModuleEntries.h"
#include "app/UpdateCheckClient.h"
#include "flags/FlagChoiceStore.h"
#include "login/LaunchAtLogin.h"
#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/DesktopApplication.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/x11/XConnection.h"

namespace vexilo {
namespace {

// Descriptors the indicator must be able to open. It holds about fifteen,
// more for moments (fonts, layout lists, the image segments the X server
// shares through descriptors); when one of those cannot be received, libxcb
// waits for its reply for ever and the indicator hangs, deaf to SIGTERM.
// A start without this room is refused instead.
constexpr unsigned long long kDescriptorsNeeded = 64;

// Puts the indicator together on whichever session's platform was chosen.
platform::desktop::DesktopRun startIndicator(platform::SessionDesktop& desktop) {
  // The running program's own bundle: the system names it only through the
  // executable's path.
  const platform::Bundle& bundle = platform::mainBundle();
  if (auto identifier = bundle.identifier()) {
    desktop.registerSelf(*identifier, platform::processIdentifier(), bundle.bundlePath.string());
  }
  // The settings file of this program's domain: one per process, read by
  // every part through this one object.
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  LoginSystem login = mainLoginSystem();
  UpdateModuleClient updates = updateModuleClient(bundle.bundlePath);
  auto indicator = std::make_shared<FlagIndicator>(FlagIndicator::Services{
      .desktop = desktop,
      .defaults = defaults,
      .bundle = bundle,
      .flagForSource =
          [store = std::make_shared<FlagChoiceStore>(defaults)](
              const std::optional<std::string>& id, const std::optional<std::string>& name) {
            return store->emoji(id, name);
          },
      .autostartLogLine =
          [login] {
            return std::optional<std::string>(autostartLaunchLogLine(launchAtLoginSnapshot(login)));
          },
      .fetchAvailableUpdate = std::move(updates.fetch),
      .stopUpdateChecks = std::move(updates.stop),
      .loginSystem = login,
      .logFilePath = modules::adoptedProgram()->logFilePath,
  });
  return platform::desktop::DesktopRun{
      [indicator] { indicator->applicationDidFinishLaunching(); },
      [indicator] { indicator->applicationWillTerminate(); },
  };
}

}  // namespace
}  // namespace vexilo

namespace {

constexpr const char* cannotOpenDisplayText =
    "Vexilo: cannot open the X display (DISPLAY unset or the X server unreachable); the "
    "indicator needs an X11 session.\n";

}  // namespace

int vexilo_desktop_main(const VexiloProgram* program, int argc, char** argv) {
  using namespace vexilo;
  modules::adoptProgram(program);

  const unsigned long long descriptors = platform::openDescriptorLimit(kDescriptorsNeeded);
  if (descriptors < kDescriptorsNeeded) {
    const std::string limit = std::to_string(descriptors);
    const std::string needed = std::to_string(kDescriptorsNeeded);
    logLine("start refused: open file limit=" + limit + " needed=" + needed);
    std::fputs(("Vexilo: the open file limit is " + limit + "; the indicator needs at least " +
                needed + " (ulimit -n).\n")
                   .c_str(),
               stderr);
    return 1;
  }

  // The one place where the session picks its platform. On Wayland the X
  // server (XWayland) neither knows the compositor's layout nor lets a client
  // grab keys, so the X11 path is taken only outside Wayland.
  switch (platform::wayland::sessionKind(platform::wayland::processEnvironment)) {
    case platform::wayland::SessionKind::x11:
      break;
    case platform::wayland::SessionKind::sway:
      return platform::desktop::runSwayDesktopApplication(argc, argv, std::getenv("SWAYSOCK"),
                                                          startIndicator);
    case platform::wayland::SessionKind::kdePlasma:
      return platform::desktop::runKdeDesktopApplication(argc, argv, startIndicator);
    case platform::wayland::SessionKind::gnomeWayland:
      return platform::desktop::runGnomeDesktopApplication(argc, argv, nullptr, startIndicator);
    case platform::wayland::SessionKind::gnomeX11: {
      auto connection = platform::x11::XConnection::open();
      if (!connection) {
        std::fputs(cannotOpenDisplayText, stderr);
        return 1;
      }
      return platform::desktop::runGnomeDesktopApplication(argc, argv, std::move(connection),
                                                           startIndicator);
    }
    case platform::wayland::SessionKind::otherWayland: {
      std::string line =
          platform::wayland::unsupportedSessionLine(platform::wayland::processEnvironment);
      std::fputs(line.c_str(), stderr);
      return 1;
    }
  }

  auto connection = platform::x11::XConnection::open();
  if (!connection) {
    std::fputs(cannotOpenDisplayText, stderr);
    return 1;
  }
  return platform::desktop::runDesktopApplication(argc, argv, std::move(connection),
                                                  startIndicator);
}
