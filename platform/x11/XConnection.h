// Our own Xlib connection to the display, beside the toolkit's: XKB state,
// the hot-key grab and the instance selection live on it, so that their
// events never pass through the toolkit's event queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/UniqueCPtr.h"

// Xlib's own names stay out of these headers: its macros (None, Bool,
// Status...) break both the toolkit's headers and the test framework's.
struct _XDisplay;
union _XEvent;

namespace vexilo::platform::x11 {

using XDisplay = _XDisplay;
using XEventData = _XEvent;
using XWindow = unsigned long;
using XAtom = unsigned long;

// Xlib's release functions, behind names that need no Xlib header.
void closeDisplay(XDisplay* display);
void freeXMemory(void* data);

using DisplayHandle = UniqueCPtr<XDisplay, &closeDisplay>;
// Reply memory that Xlib hands over (XGetWindowProperty, XGetAtomName...).
template <typename T>
using XMemory = UniqueCPtr<T, &freeXMemory>;

class XConnection {
 public:
  // Nothing when the display cannot be opened (no DISPLAY, server gone) or
  // has no XKB.
  static std::unique_ptr<XConnection> open(const char* displayName = nullptr);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  XDisplay* display() const { return display_.get(); }
  XWindow root() const;
  int fileDescriptor() const;
  // The event code of XKB events on this connection.
  int xkbEventBase() const { return xkbEventBase_; }

  XAtom atom(const std::string& name, bool onlyIfExists = false) const;
  // The top-left corner of `window` in root coordinates; nothing when the
  // window is gone.
  std::optional<std::pair<int, int>> rootPosition(XWindow window) const;
  std::optional<std::string> atomName(XAtom atom) const;
  // Adds `mask` (Xlib's event mask bits) to this connection's selection on
  // the root window. A client has one selection per window, which a plain
  // XSelectInput replaces: the pieces sharing this connection each add
  // theirs.
  void addRootEvents(long mask) const;

  // Handlers see every event read from this connection, in order.
  using EventHandler = std::function<void(const XEventData&)>;
  void addEventHandler(EventHandler handler);
  // Reads everything the server has sent (without blocking) and hands each
  // event to the handlers. Returns the number of events handled.
  int dispatchPending();

  // The server can go away under us: the session ends, or it is killed.
  // Xlib's answer would be to end the process on the spot, with nothing of
  // ours run. On this connection it is marked lost instead: every later
  // request does nothing, and `handler` runs once, from dispatchPending.
  // Also takes back Xlib's connection-loss handler from a toolkit that
  // started after this connection was opened.
  void setLostHandler(std::function<void()> handler);
  bool lost() const { return lost_; }

 private:
  XConnection(DisplayHandle display, int xkbEventBase);
  static void markLost(XDisplay* display, void* connection);

  DisplayHandle display_;
  int xkbEventBase_ = 0;
  std::vector<EventHandler> handlers_;
  std::atomic<bool> lost_{false};
  bool lostReported_ = false;
  std::function<void()> lostHandler_;
};

// Catches the X errors of requests made on one display while it lives.
// Xlib reports errors asynchronously and its default handler ends the
// process, so every request that the server may refuse runs inside a trap
// and is followed by `sync()`.
class XErrorTrap {
 public:
  explicit XErrorTrap(XDisplay* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits until the server has processed every request so far; returns the
  // first error code seen (0 when none).
  int sync();

  // For the process-wide error handler.
  XDisplay* display() const { return display_; }
  XErrorTrap* outer() const { return outer_; }
  void record(int errorCode) {
    if (firstError_ == 0) {
      firstError_ = errorCode;
    }
  }

 private:
  XDisplay* display_;
  XErrorTrap* outer_;
  int firstError_ = 0;
};

}  // namespace vexilo::platform::x11
