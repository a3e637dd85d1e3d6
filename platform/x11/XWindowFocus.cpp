#include "platform/x11/XWindowFocus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace vexilo::platform::x11 {

namespace {

// Bounds on what is read from the root window. Any client may write these
// properties; a list longer than its bound is refused whole, since a list
// cut short would report the windows past the cut as closed.
constexpr long kMaxClients = 1L << 16;
constexpr long kMaxSupported = 4096;

// The 32-bit items of `property` on `window`, when it has exactly `type`,
// format 32 and at most `limit` items; nothing otherwise (absent, another
// type or format, too long, or the window is gone).
std::optional<std::vector<unsigned long>> itemsOf(Display* display, Window window, Atom property,
                                                  Atom type, long limit) {
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, limit, False, type, &actualType,
                                  &format, &items, &remaining, &raw);
  XMemory<unsigned char> data(raw);
  if (status != Success) {
    return std::nullopt;
  }
  if (actualType != type) {
    return std::nullopt;
  }
  if (format != 32) {
    return std::nullopt;
  }
  if (remaining != 0) {
    return std::nullopt;
  }
  if (items > static_cast<unsigned long>(limit)) {
    return std::nullopt;
  }
  if (items != 0 && !data) {
    return std::nullopt;
  }
  // Xlib hands format-32 items over as longs, whatever the size of a long.
  const auto* values = reinterpret_cast<const unsigned long*>(data.get());
  return std::vector<unsigned long>(values, values + items);
}

// The one window a property names; nothing for None or anything else.
std::optional<Window> windowIn(Display* display, Window window, Atom property) {
  auto items = itemsOf(display, window, property, XA_WINDOW, 1);
  if (!items || items->size() != 1) {
    return std::nullopt;
  }
  Window named = (*items)[0];
  if (named == None) {
    return std::nullopt;
  }
  return named;
}

}  // namespace

XWindowFocus::XWindowFocus(XConnection& connection, std::function<bool(XWindow)> ownWindow)
    : connection_(connection), ownWindow_(std::move(ownWindow)) {
  activeWindowAtom_ = connection_.atom("_NET_ACTIVE_WINDOW");
  clientListAtom_ = connection_.atom("_NET_CLIENT_LIST");
  supportedAtom_ = connection_.atom("_NET_SUPPORTED");
  wmCheckAtom_ = connection_.atom("_NET_SUPPORTING_WM_CHECK");
  connection_.addRootEvents(PropertyChangeMask);
  connection_.addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

bool XWindowFocus::followsFocus() const {
  if (connection_.lost()) {
    return false;
  }
  Display* display = connection_.display();
  Window root = connection_.root();
  // A running window manager keeps a window of its own that names itself in
  // _NET_SUPPORTING_WM_CHECK. The root's properties alone may be left over
  // from one that has gone, and then nobody would move the focus mark.
  std::optional<Window> manager = windowIn(display, root, wmCheckAtom_);
  if (!manager) {
    return false;
  }
  {
    XErrorTrap trap(display);
    std::optional<Window> self = windowIn(display, *manager, wmCheckAtom_);
    if (trap.sync() != 0 || self != manager) {
      return false;
    }
  }
  auto supported = itemsOf(display, root, supportedAtom_, XA_ATOM, kMaxSupported);
  if (!supported) {
    return false;
  }
  return std::find(supported->begin(), supported->end(), activeWindowAtom_) != supported->end();
}

std::optional<WindowId> XWindowFocus::focusedWindow() {
  if (connection_.lost()) {
    return std::nullopt;
  }
  std::optional<Window> active =
      windowIn(connection_.display(), connection_.root(), activeWindowAtom_);
  if (!active) {
    return std::nullopt;
  }
  if (ownWindow_ && ownWindow_(*active)) {
    return std::nullopt;
  }
  return WindowId{*active};
}

std::optional<std::vector<XWindow>> XWindowFocus::clientList() const {
  if (connection_.lost()) {
    return std::nullopt;
  }
  auto listed =
      itemsOf(connection_.display(), connection_.root(), clientListAtom_, XA_WINDOW, kMaxClients);
  if (!listed) {
    return std::nullopt;
  }
  std::sort(listed->begin(), listed->end());
  listed->erase(std::unique(listed->begin(), listed->end()), listed->end());
  return listed;
}

void XWindowFocus::startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                                  std::function<void(WindowId)> windowClosed) {
  focusChanged_ = std::move(focusChanged);
  windowClosed_ = std::move(windowClosed);
  following_ = true;
  clients_ = clientList().value_or(std::vector<XWindow>{});
}

void XWindowFocus::stopFollowing() {
  following_ = false;
  focusChanged_ = nullptr;
  windowClosed_ = nullptr;
  clients_.clear();
}

void XWindowFocus::handleEvent(const XEvent& event) {
  if (!following_ || event.type != PropertyNotify) {
    return;
  }
  const XPropertyEvent& change = event.xproperty;
  if (change.window != connection_.root()) {
    return;
  }
  if (change.atom == activeWindowAtom_) {
    // The property is read as it is now: with several changes queued, each
    // event reports the latest, and the logic ignores a repeat.
    std::optional<WindowId> window = focusedWindow();
    // A copy: the handler may stop the following, which drops the original.
    auto handler = focusChanged_;
    handler(window);
    return;
  }
  if (change.atom == clientListAtom_) {
    clientListChanged();
  }
}

void XWindowFocus::clientListChanged() {
  std::optional<std::vector<XWindow>> listed = clientList();
  // Without a readable list (the window manager is being replaced, or the
  // property is malformed) nothing is known to have closed; the next good
  // list is compared with the last good one.
  if (!listed) {
    return;
  }
  std::vector<XWindow> closed;
  std::set_difference(clients_.begin(), clients_.end(), listed->begin(), listed->end(),
                      std::back_inserter(closed));
  clients_ = std::move(*listed);
  for (XWindow window : closed) {
    if (!following_) {
      return;
    }
    auto handler = windowClosed_;
    handler(WindowId{window});
  }
}

}  // namespace vexilo::platform::x11
