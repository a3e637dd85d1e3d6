#include "platform/x11/XTrayPanel.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexilo::platform::x11 {

namespace {

struct TreeLinks {
  Window root = None;
  Window parent = None;
  std::vector<Window> children;
};

std::optional<TreeLinks> treeLinks(Display* display, Window window) {
  TreeLinks links;
  Window* raw = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &links.root, &links.parent, &raw, &count) == 0) {
    return std::nullopt;
  }
  XMemory<Window> children(raw);
  links.children.assign(raw, raw + count);
  return links;
}

std::vector<Window> childrenOf(Display* display, Window window) {
  auto links = treeLinks(display, window);
  return links ? links->children : std::vector<Window>{};
}

// The first 32-bit item of a window's property, with the property's type;
// nothing when the window has no such property.
struct FirstItem {
  Atom type = None;
  int format = 0;
  std::optional<unsigned long> value;
};

std::optional<FirstItem> firstItem(Display* display, Window window, Atom property,
                                   Atom requestedType) {
  FirstItem item;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, requestedType, &item.type,
                         &item.format, &items, &remaining, &raw) != Success) {
    return std::nullopt;
  }
  XMemory<unsigned char> data(raw);
  if (item.type == None) {
    return std::nullopt;
  }
  if (item.format == 32 && items == 1 && data) {
    item.value = *reinterpret_cast<unsigned long*>(data.get());
  }
  return item;
}

bool hasProperty(Display* display, Window window, Atom property) {
  return firstItem(display, window, property, AnyPropertyType).has_value();
}

// The first item of a property of `type`, if it has one.
std::optional<unsigned long> itemOfType(Display* display, Window window, Atom property, Atom type) {
  auto item = firstItem(display, window, property, type);
  if (!item || item->type != type) {
    return std::nullopt;
  }
  return item->value;
}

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

namespace {

Window trayManager(XConnection& connection) {
  Display* display = connection.display();
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, connection.atom(name));
}

bool laidOutVertically(XConnection& connection, Window manager) {
  return itemOfType(connection.display(), manager, connection.atom("_NET_SYSTEM_TRAY_ORIENTATION"),
                    XA_CARDINAL) == std::optional<unsigned long>(1);
}

}  // namespace

bool trayIsVertical(XConnection& connection) {
  Window manager = trayManager(connection);
  if (manager == None) {
    return false;
  }
  XErrorTrap trap(connection.display());
  bool vertical = laidOutVertically(connection, manager);
  trap.sync();
  return vertical;
}

int trayPanelThickness(XConnection& connection) {
  Display* display = connection.display();
  Window manager = trayManager(connection);
  if (manager == None) {
    return 0;
  }
  // Windows of other clients may vanish while they are looked at.
  XErrorTrap trap(display);
  bool vertical = laidOutVertically(connection, manager);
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
    if (anyDescendant(display, top,
                      [&](Window w) { return hasProperty(display, w, xembedInfo); })) {
      panel = viewableSize(display, top);
      if (panel) {
        break;
      }
    }
  }
  if (!panel) {
    Window top = manager;
    for (auto links = treeLinks(display, top);
         links && links->parent != links->root && links->parent != None;
         links = treeLinks(display, top)) {
      top = links->parent;
    }
    if (auto size = viewableSize(display, top); size && size->width > 1 && size->height > 1) {
      panel = size;
    }
  }
  if (!panel) {
    for (Window top : topLevels) {
      if (itemOfType(display, top, windowType, XA_ATOM) != std::optional<unsigned long>(dockType)) {
        continue;
      }
      if ((panel = viewableSize(display, top))) {
        break;
      }
    }
  }
  trap.sync();
  if (!panel) {
    return 0;
  }
  return vertical ? panel->width : panel->height;
}

XTrayManagerWatch::XTrayManagerWatch(XConnection& connection, std::function<void()> changed)
    : connection_(connection), changed_(std::move(changed)) {
  Display* display = connection_.display();
  selection_ = connection_.atom("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display)));
  managerMessage_ = connection_.atom("MANAGER");
  // The announcement goes to the root window with this mask; it is chosen
  // before the owner is asked for, so that no manager comes unseen in
  // between.
  connection_.addRootEvents(StructureNotifyMask);
  follow(XGetSelectionOwner(display, selection_));
  connection_.addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

void XTrayManagerWatch::follow(XWindow owner) {
  Display* display = connection_.display();
  manager_ = owner;
  if (owner == None) {
    return;
  }
  // The owner may have gone already; then it is asked for again.
  XErrorTrap trap(display);
  XSelectInput(display, owner, StructureNotifyMask);
  if (trap.sync() != 0) {
    Window next = XGetSelectionOwner(display, selection_);
    manager_ = next == owner ? None : next;
    if (manager_ != None) {
      follow(manager_);
    }
  }
}

void XTrayManagerWatch::handleEvent(const XEvent& event) {
  if (event.type == ClientMessage && event.xclient.message_type == managerMessage_ &&
      event.xclient.format == 32 && static_cast<XAtom>(event.xclient.data.l[1]) == selection_) {
    follow(static_cast<XWindow>(event.xclient.data.l[2]));
    changed_();
    return;
  }
  if (event.type == DestroyNotify && manager_ != None && event.xdestroywindow.window == manager_) {
    manager_ = None;
    follow(XGetSelectionOwner(connection_.display(), selection_));
    changed_();
  }
}

}  // namespace vexilo::platform::x11
