// The window manager's announcements as XWindowFocus reads them, on a real
// X server: the test's own client writes the root window's properties as a
// window manager (or any other client) would, well-formed or not.

// The test framework first: Xlib's macros would break its headers.
#include "tests/x11/XFixture.h"

#include "platform/x11/XWindowFocus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace vexilo::platform::x11 {
namespace {

class XWindowFocusTest : public test::XFixture {
 protected:
  void SetUp() override {
    XFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    writer_ = openAnother();
    ASSERT_NE(writer_, nullptr);
    root_ = writer_->root();
    for (const char* name :
         {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"}) {
      XDeleteProperty(display(), root_, atom(name));
    }
    XSync(display(), False);
  }

  Display* display() const { return writer_->display(); }
  Atom atom(const char* name) const { return writer_->atom(name); }

  // Writes a property as a client of its own; the server has it on return.
  void set(Window window, const char* name, Atom type, const std::vector<long>& values,
           int format = 32) {
    if (format == 8) {
      std::vector<unsigned char> bytes(values.begin(), values.end());
      XChangeProperty(display(), window, atom(name), type, 8, PropModeReplace, bytes.data(),
                      static_cast<int>(bytes.size()));
    } else {
      XChangeProperty(display(), window, atom(name), type, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(values.data()),
                      static_cast<int>(values.size()));
    }
    XSync(display(), False);
  }
  Window makeWindow() {
    Window window = XCreateSimpleWindow(display(), root_, 0, 0, 10, 10, 0, 0, 0);
    XSync(display(), False);
    return window;
  }
  // A window manager's marks as EWMH describes them: a check window that
  // names itself, and the list of what it supports.
  Window announceManager(const std::vector<long>& supported) {
    Window check = makeWindow();
    set(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
    set(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(check)});
    set(root_, "_NET_SUPPORTED", XA_ATOM, supported);
    return check;
  }
  long atomItem(const char* name) const { return static_cast<long>(atom(name)); }

  std::unique_ptr<XConnection> writer_;
  Window root_ = 0;
};

// The menu's switch is offered where this holds: a window manager that
// runs and announces the focus. Read when asked, since a window manager
// may start after the program; the object here is made before any.
TEST_F(XWindowFocusTest, FollowsFocusOnlyWhereARunningManagerAnnouncesIt) {
  XWindowFocus focus(*connection_);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool follows;
  };
  const std::vector<long> full{atomItem("_NET_CLIENT_LIST"), atomItem("_NET_ACTIVE_WINDOW")};
  const std::vector<Case> cases{
      {"no window manager", [] {}, false},
      {"a manager that announces the focus", [&] { announceManager(full); }, true},
      {"a manager without the focus", [&] { announceManager({atomItem("_NET_CLIENT_LIST")}); },
       false},
      {"the check window gone (the manager has ended)",
       [&] {
         Window check = announceManager(full);
         XDestroyWindow(display(), check);
         XSync(display(), False);
       },
       false},
      {"a check window that names another",
       [&] {
         Window check = announceManager(full);
         set(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {static_cast<long>(root_)});
       },
       false},
      {"the root's check of the wrong type",
       [&] {
         Window check = announceManager(full);
         set(root_, "_NET_SUPPORTING_WM_CHECK", XA_CARDINAL, {static_cast<long>(check)});
       },
       false},
      {"the root's check with two windows",
       [&] {
         Window check = announceManager(full);
         set(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW,
             {static_cast<long>(check), static_cast<long>(check)});
       },
       false},
      {"the supported list as cardinals",
       [&] {
         announceManager(full);
         set(root_, "_NET_SUPPORTED", XA_CARDINAL, full);
       },
       false},
      {"the supported list in bytes",
       [&] {
         announceManager(full);
         set(root_, "_NET_SUPPORTED", XA_ATOM, full, 8);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XDeleteProperty(display(), root_, atom("_NET_SUPPORTING_WM_CHECK"));
    XDeleteProperty(display(), root_, atom("_NET_SUPPORTED"));
    XSync(display(), False);
    c.arrange();
    EXPECT_EQ(focus.followsFocus(), c.follows);
  }
}

TEST_F(XWindowFocusTest, TheFocusedWindowIsOneWellFormedWindowId) {
  XWindowFocus focus(*connection_);
  Window window = makeWindow();
  const long id = static_cast<long>(window);
  struct Case {
    const char* name;
    Atom type;
    std::vector<long> values;
    int format;
    std::optional<WindowId> expected;
  };
  const std::vector<Case> cases{
      {"a window", XA_WINDOW, {id}, 32, WindowId(window)},
      {"none (the desktop)", XA_WINDOW, {0}, 32, std::nullopt},
      {"no item", XA_WINDOW, {}, 32, std::nullopt},
      {"two windows", XA_WINDOW, {id, id}, 32, std::nullopt},
      {"a cardinal", XA_CARDINAL, {id}, 32, std::nullopt},
      {"bytes", XA_WINDOW, {id & 0x7f}, 8, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(root_, "_NET_ACTIVE_WINDOW", c.type, c.values, c.format);
    EXPECT_EQ(focus.focusedWindow(), c.expected);
  }
  XDeleteProperty(display(), root_, atom("_NET_ACTIVE_WINDOW"));
  XSync(display(), False);
  EXPECT_EQ(focus.focusedWindow(), std::nullopt) << "no property at all";
}

// The focus and the closed windows as they reach the program on the main
// loop; a malformed or over-long client list closes nothing, and the next
// good one is compared with the last good one.
TEST_F(XWindowFocusTest, FocusChangesAndClosedWindowsReachTheHandlersUntilStopped) {
  // Another piece on the connection has its own selection on the root.
  Display* ours = connection_->display();
  XSelectInput(ours, DefaultRootWindow(ours), StructureNotifyMask);
  Window own = makeWindow();
  XWindowFocus focus(*connection_, [own](XWindow window) { return window == own; });
  XWindowAttributes attributes{};
  ASSERT_NE(XGetWindowAttributes(ours, DefaultRootWindow(ours), &attributes), 0);
  EXPECT_EQ(attributes.your_event_mask & (StructureNotifyMask | PropertyChangeMask),
            StructureNotifyMask | PropertyChangeMask);

  const long a = static_cast<long>(makeWindow());
  const long b = static_cast<long>(makeWindow());
  const long c = static_cast<long>(makeWindow());
  set(root_, "_NET_CLIENT_LIST", XA_WINDOW, {a, b, c});
  std::vector<std::optional<WindowId>> focused;
  std::vector<WindowId> closed;
  focus.startFollowing([&](std::optional<WindowId> window) { focused.push_back(window); },
                       [&](WindowId window) { closed.push_back(window); });

  set(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, {a});
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return focused.size() == 1; }));
  EXPECT_EQ(focused.back(), WindowId(a));
  set(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, {0});
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return focused.size() == 2; }));
  EXPECT_EQ(focused.back(), std::nullopt);
  // The program's own window counts as none.
  set(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(own)});
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return focused.size() == 3; }));
  EXPECT_EQ(focused.back(), std::nullopt);
  EXPECT_EQ(focus.focusedWindow(), std::nullopt);

  set(root_, "_NET_CLIENT_LIST", XA_WINDOW, {c, a});
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return closed.size() == 1; }));
  EXPECT_EQ(closed, std::vector<WindowId>{WindowId(b)});
  set(root_, "_NET_CLIENT_LIST", XA_CARDINAL, {});
  std::vector<long> overLong;
  for (long i = 1; i <= (1L << 16) + 1; ++i) {
    overLong.push_back(i);
  }
  set(root_, "_NET_CLIENT_LIST", XA_WINDOW, overLong);
  set(root_, "_NET_CLIENT_LIST", XA_WINDOW, {c});
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return closed.size() >= 2; }));
  EXPECT_EQ(closed, (std::vector<WindowId>{WindowId(b), WindowId(a)}));

  // After the stop, nothing: the marker's change comes after the focus's,
  // so once it is seen the focus's event has been handled too.
  focus.stopFollowing();
  bool marked = false;
  Atom marker = atom("_VEXILO_TEST_MARKER");
  connection_->addEventHandler([&](const XEvent& event) {
    marked = marked || (event.type == PropertyNotify && event.xproperty.atom == marker);
  });
  set(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, {c});
  set(root_, "_NET_CLIENT_LIST", XA_WINDOW, {});
  set(root_, "_VEXILO_TEST_MARKER", XA_CARDINAL, {1});
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return marked; }));
  EXPECT_EQ(focused.size(), 3u);
  EXPECT_EQ(closed.size(), 2u);
}

}  // namespace
}  // namespace vexilo::platform::x11
