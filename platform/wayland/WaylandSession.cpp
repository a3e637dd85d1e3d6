/*
 * Sorts the desktop session into a SessionKind from an injected environment lookup, with
 * processEnvironment supplying the process's real variables through getenv. Wayland is settled
 * first, then SWAYSOCK, then a KDE or GNOME entry in XDG_CURRENT_DESKTOP. GNOME is also told apart
 * on X11. isWayland folds the kinds back to their display server, and unsupportedSessionLine
 * builds the message for the other-Wayland case.
 */
#include "platform/wayland/WaylandSession.h"

#include <cstdlib>
#include <string_view>

namespace vexilo::platform::wayland {

namespace {

bool nonEmpty(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("KDE", "ubuntu:GNOME").
bool listNames(const std::string& list, std::string_view name) {
  // Tracing "ubuntu:GNOME" for "GNOME": the colon at 6 gives the item "ubuntu", start becomes 7,
  // no colon follows, and the rest "GNOME" matches. An empty list yields one empty item.
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = list.find(':', start);
    std::string_view item = std::string_view(list).substr(
        start, colon == std::string::npos ? std::string::npos : colon - start);
    if (item == name) {
      return true;
    }
    if (colon == std::string::npos) {
      return false;
    }
    start = colon + 1;
  }
}

}  // namespace

SessionKind sessionKind(const EnvironmentLookup& environment) {
  bool wayland = nonEmpty(environment("WAYLAND_DISPLAY")) ||
                 environment("XDG_SESSION_TYPE") == std::optional<std::string>("wayland");
  std::optional<std::string> desktop = environment("XDG_CURRENT_DESKTOP");
  // "ubuntu:GNOME", "GNOME-Flashback:GNOME": the desktops built on GNOME's
  // settings list it too.
  const bool gnome = desktop && listNames(*desktop, "GNOME");
  if (!wayland) {
    return gnome ? SessionKind::gnomeX11 : SessionKind::x11;
  }
  // Checked before the desktop names, so a session with SWAYSOCK set is sway even when
  // XDG_CURRENT_DESKTOP names KDE or GNOME.
  if (nonEmpty(environment("SWAYSOCK"))) {
    return SessionKind::sway;
  }
  if (desktop && listNames(*desktop, "KDE")) {
    return SessionKind::kdePlasma;
  }
  if (gnome) {
    return SessionKind::gnomeWayland;
  }
  return SessionKind::otherWayland;
}

bool isWayland(SessionKind kind) {
  return kind != SessionKind::x11 && kind != SessionKind::gnomeX11;
}

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::string unsupportedSessionLine(const EnvironmentLookup& environment) {
  std::string desktop = environment("XDG_CURRENT_DESKTOP").value_or("");
  if (desktop.empty()) {
    desktop = "unknown";
  }
  // The variable is the session's, but a terminal shows what we print.
  for (char& c : desktop) {
    // The unsigned cast keeps bytes of 0x80 and above (UTF-8) as they are; only control bytes and
    // DEL become '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return "Vexilo: session=wayland desktop=" + desktop +
         " is not supported: this compositor gives programs no keyboard layouts; supported: X11 "
         "desktops, sway, KDE Plasma and GNOME on Wayland\n";
}

}  // namespace vexilo::platform::wayland
