// Which kind of desktop session the interactive indicator starts in, from
// the environment the session gives its programs.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vexilo::platform::wayland {

enum class SessionKind {
  x11,
  // Wayland with sway's IPC socket (SWAYSOCK): sway and compositors that
  // speak its protocol.
  sway,
  // Wayland under KDE Plasma (XDG_CURRENT_DESKTOP names KDE).
  kdePlasma,
  // Any other Wayland compositor: none gives programs the keyboard layouts.
  otherWayland,
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// A variable of this process's environment.
std::optional<std::string> processEnvironment(const char* name);

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland";
// otherwise X11, whether or not DISPLAY is set (its own check says why not).
SessionKind sessionKind(const EnvironmentLookup& environment);

// The one line that explains, on standard error, why an other Wayland
// session cannot run the indicator.
std::string unsupportedSessionLine(const EnvironmentLookup& environment);

}  // namespace vexilo::platform::wayland
