/*
 * Measures the panel that holds the XEmbed system tray by walking the X window tree. It finds the
 * owner of the screen's tray selection and reads its orientation. It then tries three ways in turn
 * to find the panel's top-level window, and returns that window's size across the tray's
 * direction.
 */
#include "platform/desktop/XTrayPanel.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexilo::platform::desktop {

namespace {

std::vector<Window> childrenOf(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* raw = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &raw, &count) == 0) {
    return {};
  }
  XMemory<Window> children(raw);
  return std::vector<Window>(raw, raw + count);
}

bool hasProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, AnyPropertyType, &type, &format,
                         &items, &remaining, &raw) != Success) {
    return false;
  }
  XMemory<unsigned char> data(raw);
  // Asks for at most one item of any type; a type of None means the window lacks the property,
  // whatever it would hold.
  return type != None;
}

std::optional<long> cardinal(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &remaining, &raw) != Success) {
    return std::nullopt;
  }
  XMemory<unsigned char> data(raw);
  // Only a single 32-bit CARDINAL counts; Xlib hands 32-bit items back as C longs, hence the read
  // as long.
  if (type != XA_CARDINAL || format != 32 || items != 1 || !data) {
    return std::nullopt;
  }
  return *reinterpret_cast<long*>(data.get());
}

// Depth-first over the whole subtree below `window`, not `window` itself, stopping at the first
// window that passes `test`.
bool anyDescendant(Display* display, Window window, const std::function<bool(Window)>& test) {
  for (Window child : childrenOf(display, window)) {
    if (test(child) || anyDescendant(display, child, test)) {
      return true;
    }
  }
  return false;
}

struct Size2 {
  int width = 0;
  int height = 0;
};

std::optional<Size2> viewableSize(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  return Size2{attributes.width, attributes.height};
}

}  // namespace

int trayPanelThickness(XConnection& connection) {
  Display* display = connection.display();
  // The tray selection is per screen, for example _NET_SYSTEM_TRAY_S0 on screen 0.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  Window manager = XGetSelectionOwner(display, connection.atom(name));
  if (manager == None) {
    return 0;
  }
  // Windows of other clients may vanish while they are looked at.
  XErrorTrap trap(display);
  // Orientation 1 means vertical; a missing or malformed property leaves the tray horizontal.
  bool vertical = cardinal(display, manager, connection.atom("_NET_SYSTEM_TRAY_ORIENTATION")) ==
                  std::optional<long>(1);
  // Many tray managers own the selection with a hidden window of their own,
  // apart from the panel. The panel is the top-level window that holds
  // embedded icons (they carry _XEMBED_INFO); with none docked yet, the
  // manager's own top-level window when it is shown, else the first shown
  // dock window.
  Atom xembedInfo = connection.atom("_XEMBED_INFO");
  Atom windowType = connection.atom("_NET_WM_WINDOW_TYPE");
  Atom dockType = connection.atom("_NET_WM_WINDOW_TYPE_DOCK");
  std::vector<Window> topLevels = childrenOf(display, connection.root());
  std::optional<Size2> panel;
  for (Window top : topLevels) {
    // First way: a shown top-level window with an embedded icon anywhere below it; a hidden one is
    // skipped and the search goes on.
    if (anyDescendant(display, top, [&](Window w) { return hasProperty(display, w, xembedInfo); })) {
      panel = viewableSize(display, top);
      if (panel) {
        break;
      }
    }
  }
  // Second way: climb from the manager to its top-level window, the one whose parent is the root.
  if (!panel) {
    Window top = manager;
    for (;;) {
      Window root = None;
      Window parent = None;
      Window* raw = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, top, &root, &parent, &raw, &count) == 0) {
        break;
      }
      XMemory<Window> children(raw);
      if (parent == root || parent == None) {
        break;
      }
      top = parent;
    }
    // A window no more than 1 pixel across is not taken for the panel.
    if (auto size = viewableSize(display, top); size && size->width > 1 && size->height > 1) {
      panel = size;
    }
  }
  if (!panel) {
    // Third way: the first shown top-level window whose _NET_WM_WINDOW_TYPE is exactly the dock
    // type.
    for (Window top : topLevels) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long remaining = 0;
      unsigned char* raw = nullptr;
      if (XGetWindowProperty(display, top, windowType, 0, 1, False, XA_ATOM, &type, &format,
                             &items, &remaining, &raw) != Success) {
        continue;
      }
      XMemory<unsigned char> data(raw);
      if (type != XA_ATOM || items != 1 || !data ||
          *reinterpret_cast<Atom*>(data.get()) != dockType) {
        continue;
      }
      if ((panel = viewableSize(display, top))) {
        break;
      }
    }
  }
  // Flushes the requests so that errors from windows that vanished reach the trap before it goes
  // out of scope.
  trap.sync();
  if (!panel) {
    return 0;
  }
  // For example, a horizontal panel of 1920 by 28 gives 28.
  return vertical ? panel->width : panel->height;
}

}  // namespace vexilo::platform::desktop
