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
  // GNOME (XDG_CURRENT_DESKTOP names GNOME), on Wayland and on X11: the
  // layouts are GNOME's input sources, whichever display server draws.
  gnomeWayland,
  gnomeX11,
  // Any other Wayland compositor: none gives programs the keyboard layouts.
  otherWayland,
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// A variable of this process's environment.
std::optional<std::string> processEnvironment(const char* name);

// Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland";
// otherwise X11, whether or not DISPLAY is set (its own check says why not).
// GNOME is told apart on both.
SessionKind sessionKind(const EnvironmentLookup& environment);

// Whether the session's windows are drawn through Wayland.
bool isWayland(SessionKind kind);

// The one line that explains, on standard error, why an other Wayland
// session cannot run the indicator.
std::string unsupportedSessionLine(const EnvironmentLookup& environment);

}  // namespace vexilo::platform::wayland
