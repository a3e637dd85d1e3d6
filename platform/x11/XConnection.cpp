#include "platform/x11/XConnection.h"

#include <X11/XKBlib.h>

#include <mutex>

namespace vexilo::platform::x11 {

void closeDisplay(XDisplay* display) {
  XCloseDisplay(display);
}

void freeXMemory(void* data) {
  XFree(data);
}

namespace {

// Error handling in Xlib is one process-wide function. Ours serves the
// displays we opened and hands every other display (the toolkit's) to the
// handler that was there before.
std::mutex gErrorMutex;
std::vector<Display*> gOurDisplays;
XErrorTrap* gInnermostTrap = nullptr;
XErrorHandler gPreviousHandler = nullptr;

bool isOurs(Display* display) {
  for (Display* ours : gOurDisplays) {
    if (ours == display) {
      return true;
    }
  }
  return false;
}

int trapErrors(Display* display, XErrorEvent* error) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(gErrorMutex);
    if (isOurs(display)) {
      for (XErrorTrap* trap = gInnermostTrap; trap != nullptr; trap = trap->outer()) {
        if (trap->display() != display) {
          continue;
        }
        trap->record(error->error_code);
        return 0;
      }
      // An error outside a trap (a window that went away between two
      // requests) must not end the indicator; that request's effect is
      // simply missing.
      return 0;
    }
    previous = gPreviousHandler;
  }
  if (previous != nullptr) {
    return previous(display, error);
  }
  return 0;
}

// The connection-loss handler is process-wide too. For our displays it only
// returns: the display's exit handler (XConnection::markLost) then marks the
// connection lost instead of ending the process. Other displays keep the
// handler that was there before.
XIOErrorHandler gPreviousIOHandler = nullptr;

int noteConnectionLoss(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(gErrorMutex);
    if (isOurs(display)) {
      return 0;
    }
    previous = gPreviousIOHandler;
  }
  if (previous != nullptr) {
    return previous(display);
  }
  return 0;
}

void installIOErrorHandler() {
  XIOErrorHandler current = XSetIOErrorHandler(noteConnectionLoss);
  if (current != noteConnectionLoss) {
    gPreviousIOHandler = current;
  }
}

void installErrorHandler() {
  // The toolkit installs its own handler when it starts, possibly after our
  // connection was opened; take the place back (keeping its handler for its
  // own display) whenever we need it.
  XErrorHandler current = XSetErrorHandler(trapErrors);
  if (current != trapErrors) {
    gPreviousHandler = current;
  }
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open(const char* displayName) {
  // The toolkit talks to the display from more than one thread; Xlib must
  // know before the first connection is opened.
  XInitThreads();
  int eventBase = 0;
  int errorBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int reason = 0;
  DisplayHandle display(
      XkbOpenDisplay(displayName, &eventBase, &errorBase, &major, &minor, &reason));
  if (!display || reason != XkbOD_Success) {
    return nullptr;
  }
  {
    std::lock_guard lock(gErrorMutex);
    gOurDisplays.push_back(display.get());
    installErrorHandler();
    installIOErrorHandler();
  }
  return std::unique_ptr<XConnection>(new XConnection(std::move(display), eventBase));
}

XConnection::XConnection(DisplayHandle display, int xkbEventBase)
    : display_(std::move(display)), xkbEventBase_(xkbEventBase) {
  XSetIOErrorExitHandler(display_.get(), markLost, this);
}

void XConnection::markLost(Display* display, void* connection) {
  static_cast<XConnection*>(connection)->lost_ = true;
  // Xlib takes the display's user lock for the exit it expects and never
  // gives it back; the process goes on, and so must other threads' calls.
  XUnlockDisplay(display);
}

void XConnection::setLostHandler(std::function<void()> handler) {
  lostHandler_ = std::move(handler);
  std::lock_guard lock(gErrorMutex);
  installIOErrorHandler();
}

XWindow XConnection::root() const {
  return DefaultRootWindow(display_.get());
}

int XConnection::fileDescriptor() const {
  return ConnectionNumber(display_.get());
}

XConnection::~XConnection() {
  std::lock_guard lock(gErrorMutex);
  std::erase(gOurDisplays, display_.get());
}

Atom XConnection::atom(const std::string& name, bool onlyIfExists) const {
  return XInternAtom(display_.get(), name.c_str(), onlyIfExists ? True : False);
}

std::optional<std::string> XConnection::atomName(Atom atom) const {
  if (atom == None) {
    return std::nullopt;
  }
  XErrorTrap trap(display_.get());
  XMemory<char> name(XGetAtomName(display_.get(), atom));
  if (!name || trap.sync() != 0) {
    return std::nullopt;
  }
  return std::string(name.get());
}

std::optional<std::pair<int, int>> XConnection::rootPosition(XWindow window) const {
  XErrorTrap trap(display_.get());
  int x = 0;
  int y = 0;
  Window child = None;
  Bool sameScreen = XTranslateCoordinates(display_.get(), window, root(), 0, 0, &x, &y, &child);
  if (trap.sync() != 0 || !sameScreen) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

void XConnection::addRootEvents(long mask) const {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_.get(), root(), &attributes) != 0) {
    mask |= attributes.your_event_mask;
  }
  XSelectInput(display_.get(), root(), mask);
  XFlush(display_.get());
}

void XConnection::addEventHandler(EventHandler handler) {
  handlers_.push_back(std::move(handler));
}

int XConnection::dispatchPending() {
  int handled = 0;
  // XPending flushes our requests and reads what has arrived without
  // blocking; events that an earlier reply pulled into the queue are
  // counted too.
  while (!lost_ && XPending(display_.get()) > 0) {
    XEvent event;
    XNextEvent(display_.get(), &event);
    for (const auto& handler : handlers_) {
      handler(event);
    }
    ++handled;
  }
  if (lost_ && !lostReported_) {
    lostReported_ = true;
    if (lostHandler_) {
      lostHandler_();
    }
  }
  return handled;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);  // earlier requests' errors are not ours to catch
  std::lock_guard lock(gErrorMutex);
  installErrorHandler();
  outer_ = gInnermostTrap;
  gInnermostTrap = this;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  std::lock_guard lock(gErrorMutex);
  gInnermostTrap = outer_;
}

int XErrorTrap::sync() {
  XSync(display_, False);
  return firstError_;
}

}  // namespace vexilo::platform::x11
