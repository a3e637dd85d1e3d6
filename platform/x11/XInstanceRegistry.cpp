/*
 * Allows one running instance per bundle identifier and user on the display, using ownership of an
 * X selection as the lock. registerSelf makes a small unmapped window once and tags it with the
 * process id and bundle path. It then claims the selection under a server grab. running finds the
 * owner and reads those tags back, first re-claiming if the identifier this registry registered
 * has fallen free. activate sends a ClientMessage to the owner, and handleEvent, fed by the
 * connection's dispatch, turns such a message on our own window into onActivate_.
 */
#include "platform/x11/XInstanceRegistry.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

namespace vexilo::platform::x11 {

namespace {

constexpr const char* kPidProperty = "_VEXILO_PID";
constexpr const char* kBundlePathProperty = "_VEXILO_BUNDLE_PATH";
constexpr const char* kActivateMessage = "_VEXILO_ACTIVATE";

}  // namespace

XInstanceRegistry::XInstanceRegistry(XConnection& connection, ActivationHandler onActivate)
    : connection_(connection), onActivate_(std::move(onActivate)) {
  // The handler captures `this`, so the registry must stay alive while the connection dispatches.
  connection_.addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

XInstanceRegistry::~XInstanceRegistry() {
  // Destroying the owner window also frees any selection it holds, so another instance can claim
  // it; the flush sends the request at once.
  if (window_ != None) {
    XDestroyWindow(connection_.display(), window_);
    XFlush(connection_.display());
  }
}

std::string XInstanceRegistry::selectionName(const std::string& bundleIdentifier, uid_t uid) {
  // Per user, so users sharing a display do not block each other: "a.b" with uid 1000 gives
  // "a.b/instance/uid=1000".
  return bundleIdentifier + "/instance/uid=" + std::to_string(uid);
}

bool XInstanceRegistry::registerSelf(const std::string& bundleIdentifier, pid_t pid,
                                     const std::string& bundlePath) {
  Display* display = connection_.display();
  // The window and its pid and path properties are made once; a later call with another identifier
  // reuses them unchanged.
  if (window_ == None) {
    window_ = XCreateSimpleWindow(display, connection_.root(), -1, -1, 1, 1, 0, 0, 0);
    // Xlib takes format-32 data as an array of long, so the pid is widened first.
    long pidValue = pid;
    XChangeProperty(display, window_, connection_.atom(kPidProperty), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pidValue), 1);
    XChangeProperty(display, window_, connection_.atom(kBundlePathProperty),
                    connection_.atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bundlePath.data()),
                    static_cast<int>(bundlePath.size()));
  }
  selection_ = connection_.atom(selectionName(bundleIdentifier, ::getuid()));
  registeredIdentifier_ = bundleIdentifier;
  return claim();
}

bool XInstanceRegistry::claim() {
  Display* display = connection_.display();
  // Look and take in one step: two instances started together must not
  // both see a free selection and both take it in turn.
  XGrabServer(display);
  if (XGetSelectionOwner(display, selection_) == None) {
    XSetSelectionOwner(display, selection_, window_, CurrentTime);
  }
  XUngrabServer(display);
  // Read after the grab ends, so this is also true when this window already held the selection.
  bool ours = XGetSelectionOwner(display, selection_) == window_;
  XFlush(display);
  return ours;
}

std::optional<RunningInstance> XInstanceRegistry::running(const std::string& bundleIdentifier) {
  Display* display = connection_.display();
  Atom selection = connection_.atom(selectionName(bundleIdentifier, ::getuid()));
  Window owner = XGetSelectionOwner(display, selection);
  if (owner == None && registeredIdentifier_ == bundleIdentifier) {
    // Taken in one step with the look, so the answer is this instance or
    // whoever took the place first.
    claim();
    owner = XGetSelectionOwner(display, selection);
  }
  if (owner == None) {
    return std::nullopt;
  }
  RunningInstance instance;
  instance.window = owner;
  // The owner may go away at any moment; a vanished window reads as a
  // property that is not there.
  XErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, owner, connection_.atom(kPidProperty), 0, 1, False, XA_CARDINAL,
                         &type, &format, &items, &remaining, &raw) == Success) {
    XMemory<unsigned char> data(raw);
    // pid stays 0 when the property is missing, malformed or unreadable.
    if (type == XA_CARDINAL && format == 32 && items == 1 && data) {
      instance.pid = static_cast<pid_t>(*reinterpret_cast<long*>(data.get()));
    }
  }
  raw = nullptr;
  // The length counts 32-bit units, so up to 16384 bytes of path are read.
  if (XGetWindowProperty(display, owner, connection_.atom(kBundlePathProperty), 0, 4096, False,
                         connection_.atom("UTF8_STRING"), &type, &format, &items, &remaining,
                         &raw) == Success) {
    XMemory<unsigned char> data(raw);
    if (format == 8 && data && items > 0) {
      instance.bundlePath = std::string(reinterpret_cast<char*>(data.get()), items);
    }
  }
  // Errors from the reads are only collected here; whatever was read before the owner vanished is
  // returned.
  trap.sync();
  return instance;
}

bool XInstanceRegistry::activate(const RunningInstance& instance) const {
  Display* display = connection_.display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = instance.window;
  event.xclient.message_type = connection_.atom(kActivateMessage);
  event.xclient.format = 32;
  XErrorTrap trap(display);
  // With no event mask the message goes to the client that created the
  // window: the other instance, and nobody else.
  XSendEvent(display, instance.window, False, NoEventMask, &event);
  // A nonzero error count, such as from a window already destroyed, means the instance is gone.
  return trap.sync() == 0;
}

void XInstanceRegistry::handleEvent(const XEvent& event) {
  if (event.type != ClientMessage || window_ == None) {
    return;
  }
  if (event.xclient.window != window_) {
    return;
  }
  if (event.xclient.message_type != connection_.atom(kActivateMessage, true)) {
    return;
  }
  onActivate_();
}

}  // namespace vexilo::platform::x11
