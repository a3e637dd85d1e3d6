/*
 * Runs tests against a live X server: XSession starts the server from `screen`, connects to it,
 * and handles XKB keymap events so that XInput, on the same display, finds keycodes in layouts
 * that setLayouts installs. Its queries read the announcements of the window manager and the tray.
 * WindowManager and TrayHost start openbox and trayer on the session's display, are ready only
 * once the session sees them at work, and their stop waits for those announcements to vanish.
 * ClientWindows opens and closes plain windows over a separate xcb connection, each call ending in
 * a round trip.
 */
#include "tests/support/XSession.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "tests/support/XInput.h"

namespace vexilo::test {

using platform::x11::XConnection;

// When the server is not running or the connection fails, connection_ and input_ stay empty.
XSession::XSession(const std::string& screen) : server_(screen) {
  if (!server_.running()) {
    return;
  }
  connection_ = XConnection::open(server_.display().c_str());
  if (!connection_) {
    return;
  }
  Display* display = connection_->display();
  unsigned keymapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  // Asks for new-keyboard and map-change notices, which setxkbmap and layout changes send.
  XkbSelectEvents(display, XkbUseCoreKbd, keymapEvents, keymapEvents);
  int xkbEvent = connection_->xkbEventBase();
  // The handler lives as long as the connection, and it captures only the event base, not this.
  connection_->addEventHandler([xkbEvent](const XEvent& event) {
    if (event.type != xkbEvent) {
      return;
    }
    // The core event is copied into the XKB union so that its xkb_type can be read.
    XkbEvent copy{};
    copy.core = event;
    if (copy.any.xkb_type == XkbNewKeyboardNotify || copy.any.xkb_type == XkbMapNotify) {
      // Updates Xlib's own keyboard description, which XkbKeycodeToKeysym in XInput::keycodeFor
      // reads; without it, keycodes would come from the old layouts.
      XkbRefreshKeyboardMapping(&copy.map);
    }
  });
  input_ = std::make_unique<XInput>(display);
}

// Here, where XInput is a whole type; the connection goes before its server.
XSession::~XSession() = default;

// A second, independent connection to the same display, owned by the caller.
std::unique_ptr<XConnection> XSession::connect() const {
  return XConnection::open(server_.display().c_str());
}

// setxkbmap gets "-layout" followed by the caller's arguments, e.g. {"us,ru"} gives "setxkbmap
// -layout us,ru".
ProcessResult XSession::setLayouts(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"/usr/bin/setxkbmap", "-layout"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = server_.run(argv);
  // Handles the keymap notices before returning, so a keystroke sent next uses the new map.
  refreshKeymap();
  return result;
}

void XSession::refreshKeymap() const {
  // The round trip brings in every announcement sent before its answer.
  XSync(connection_->display(), False);
  // Runs the handler installed in the constructor for the notices the sync brought in.
  connection_->dispatchPending();
}

void XSession::lockGroup(unsigned group) const {
  XkbLockGroup(connection_->display(), XkbUseCoreKbd, group);
  // Waits until the server has applied the lock, so that lockedGroup reads the new group.
  XSync(connection_->display(), False);
}

int XSession::lockedGroup() const {
  XkbStateRec state{};
  if (XkbGetState(connection_->display(), XkbUseCoreKbd, &state) != Success) {
    // -1 stands for an unreadable state, never a real group.
    return -1;
  }
  return state.locked_group;
}

bool XSession::trayHosted() const {
  Display* display = connection_->display();
  // The tray of screen 0 exists exactly while some client owns this selection.
  Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  return XGetSelectionOwner(display, selection) != None;
}

namespace {

// The 32-bit items of a window's property of `type`; empty when it has none
// or the window is gone.
std::vector<std::uint32_t> items(Display* display, Window window, const char* property, Atom type) {
  // The trap catches the BadWindow raised when the window has vanished, and sync() reports it.
  platform::x11::XErrorTrap trap(display);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  // Asks for up to 65536 32-bit items; the property is left in place.
  int status = XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 65536,
                                  False, type, &actual, &format, &count, &after, &raw);
  platform::x11::XMemory<unsigned char> data(raw);
  std::vector<std::uint32_t> values;
  // A property of another type or format is treated as absent.
  if (trap.sync() != 0 || status != Success || actual != type || format != 32 || !data) {
    return values;
  }
  // Xlib returns format-32 data as an array of C longs, not packed 32-bit words, so each long is
  // read and narrowed.
  const auto* longs = reinterpret_cast<const unsigned long*>(data.get());
  for (unsigned long i = 0; i < count; ++i) {
    values.push_back(static_cast<std::uint32_t>(longs[i]));
  }
  return values;
}

}  // namespace

// A live manager owns WM_S0, and the root's check window carries the same property naming itself;
// a property left by a manager that has exited names a window that no longer exists, so items
// comes back empty and the comparison fails.
bool XSession::windowManaged() const {
  Display* display = connection_->display();
  Atom selection = XInternAtom(display, "WM_S0", False);
  if (XGetSelectionOwner(display, selection) == None) {
    return false;
  }
  auto check = items(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.size() != 1) {
    return false;
  }
  return items(display, check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
}

std::optional<std::uint32_t> XSession::activeWindow() const {
  Display* display = connection_->display();
  auto active = items(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // An empty list, several items or None (0) all mean no active window.
  if (active.size() != 1 || active[0] == None) {
    return std::nullopt;
  }
  return active[0];
}

std::vector<std::uint32_t> XSession::managedWindows() const {
  Display* display = connection_->display();
  // The manager's list of the windows it manages; a window appears in it once it has been taken
  // under management.
  return items(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
}

// The request goes to the root with both substructure masks, the way EWMH messages reach the
// window manager; the sync makes sure it has been sent.
void XSession::activate(std::uint32_t window) const {
  Display* display = connection_->display();
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = 2;  // from a pager: the user's own choice
  request.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XSync(display, False);
}

bool WindowManager::installed() {
  return std::filesystem::exists(kOpenbox);
}

WindowManager::WindowManager(const XSession& session,
                             const std::map<std::string, std::string>& environment,
                             const std::filesystem::path& output)
    : session_(session) {
  auto openboxEnvironment = environment;
  openboxEnvironment["DISPLAY"] = session.display();
  // XAUTHORITY is set to kUnset only when the caller's environment has none; a caller's value
  // wins.
  openboxEnvironment.try_emplace("XAUTHORITY", kUnset);
  openbox_ = std::make_unique<Background>(std::vector<std::string>{kOpenbox, "--sm-disable"},
                                          openboxEnvironment, output);
  // If openbox never announces itself within ten seconds, ready_ stays false.
  if (!waitUntil([&] { return session_.windowManaged(); }, std::chrono::seconds(10))) {
    return;
  }
  // openbox 3.6 announces itself before its event loop runs, and a window
  // mapped in between can wait unmanaged until the next event that wakes
  // it. Ready means a window of ours has come and gone: each look sends it
  // an event, a root property's change, that wakes it.
  Display* display = session.connection().display();
  Window root = DefaultRootWindow(display);
  Atom nudge = XInternAtom(display, "_VEXILO_TEST_NUDGE", False);
  // Each try rewrites a root property, which wakes openbox, then checks whether the probe's
  // presence in the client list equals `wanted`.
  auto nudged = [&](bool wanted, Window probe) {
    long value = 0;
    XChangeProperty(display, root, nudge, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display, False);
    auto listed = session_.managedWindows();
    return (std::find(listed.begin(), listed.end(), probe) != listed.end()) == wanted;
  };
  // A 1x1 probe must first be listed and, once destroyed, be dropped from the list; ready only
  // when both happen within their ten seconds.
  Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XMapWindow(display, probe);
  bool managed = waitUntil([&] { return nudged(true, probe); }, std::chrono::seconds(10));
  XDestroyWindow(display, probe);
  bool gone = waitUntil([&] { return nudged(false, probe); }, std::chrono::seconds(10));
  // Removes the nudge property so that it does not linger on the root.
  XDeleteProperty(display, root, nudge);
  XSync(display, False);
  ready_ = managed && gone;
}

// Without a running openbox there is nothing to wait for. Otherwise the Background is released and
// success means the manager's announcement has vanished within ten seconds.
bool WindowManager::stop() {
  if (!openbox_) {
    return true;
  }
  openbox_.reset();
  ready_ = false;
  return waitUntil([&] { return !session_.windowManaged(); }, std::chrono::seconds(10));
}

// The deleter that connection_ uses to close its xcb connection.
void disconnectXcb(xcb_connection_t* connection) {
  xcb_disconnect(connection);
}

ClientWindows::ClientWindows(const XSession& session) {
  int screen = 0;
  // xcb_connect picks the screen from the display name and returns it through `screen`.
  connection_.reset(xcb_connect(session.display().c_str(), &screen));
  // A failed connection is an object too, which only says so.
  if (xcb_connection_has_error(connection_.get()) != 0) {
    connection_.reset();
    return;
  }
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection_.get()));
  // Walks the root list to that screen, e.g. display ":1.1" gives screen 1, so the iterator moves
  // once.
  for (int i = 0; i < screen && roots.rem > 0; ++i) {
    xcb_screen_next(&roots);
  }
  root_ = roots.data->root;
  visual_ = roots.data->root_visual;
  background_ = roots.data->white_pixel;
  const char name[] = "_NET_WM_USER_TIME";
  MallocPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection_.get(), xcb_intern_atom(connection_.get(), 0, sizeof name - 1, name), nullptr));
  // 0 when interning failed.
  userTimeAtom_ = atom ? atom->atom : 0;
}

std::uint32_t ClientWindows::open(const std::string& title, std::optional<std::uint32_t> reuse) {
  xcb_connection_t* c = connection_.get();
  // With `reuse`, the window gets the caller's id, e.g. one just closed; creation is checked, and
  // 0 comes back when the server refuses it.
  xcb_window_t window = reuse ? *reuse : xcb_generate_id(c);
  std::uint32_t values[] = {background_};
  xcb_void_cookie_t made =
      xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 320, 200, 0,
                                XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_, XCB_CW_BACK_PIXEL, values);
  if (MallocPtr<xcb_generic_error_t> refused{xcb_request_check(c, made)}) {
    return 0;
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  // WM_HINTS with the input hint: the window takes the keyboard when the
  // window manager gives it the focus.
  std::uint32_t hints[9] = {1, 1};
  // ICCCM WM_HINTS is nine 32-bit words: flags 1 (the input hint) and input 1, the rest zero.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9,
                      hints);
  // A user time of 0: the window does not take the focus when it is
  // mapped, so that the focus moves only when the test moves it.
  std::uint32_t never = 0;
  // The user time from the note above, written in the _NET_WM_USER_TIME property.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, userTimeAtom_, XCB_ATOM_CARDINAL, 32, 1,
                      &never);
  xcb_map_window(c, window);
  // The window is mapped on the server when open returns; whether it is managed yet is up to the
  // window manager.
  sync();
  return window;
}

void ClientWindows::close(std::uint32_t window) {
  xcb_destroy_window(connection_.get(), window);
  sync();
}

// GetInputFocus has a reply, and awaiting it means each earlier request has been handled; the
// reply is freed unread.
void ClientWindows::sync() {
  // A round trip: every request before it has been handled.
  MallocPtr<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(
      connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
}

bool TrayHost::installed() {
  return std::filesystem::exists(kTrayer);
}

// trayer sits at the bottom right, `height` pixels tall, only as wide as its icons ask.
TrayHost::TrayHost(const XSession& session, const std::map<std::string, std::string>& environment,
                   const std::filesystem::path& output, int height, std::optional<unsigned> tint)
    : session_(session) {
  auto trayerEnvironment = environment;
  trayerEnvironment["DISPLAY"] = session.display();
  trayerEnvironment.try_emplace("XAUTHORITY", kUnset);
  std::vector<std::string> argv{kTrayer,          "--edge",   "bottom",  "--align",
                                "right",          "--height", std::to_string(height),
                                "--widthtype",    "request",  "--SetDockType", "true"};
  if (tint) {
    char colour[16];
    // Six hex digits at least, e.g. tint 0xff gives "0x0000ff"; 16 bytes hold any unsigned value.
    std::snprintf(colour, sizeof colour, "0x%06x", *tint);
    // Fully tinted: the colour alone, nothing of the root window behind.
    argv.insert(argv.end(), {"--transparent", "true", "--alpha", "0", "--tint", colour});
  }
  trayer_ = std::make_unique<Background>(argv, trayerEnvironment, output);
  // Ready once trayer owns the tray selection, within ten seconds.
  ready_ = waitUntil([&] { return session_.trayHosted(); }, std::chrono::seconds(10));
}

// Without a running trayer there is nothing to wait for.
bool TrayHost::stop() {
  if (!trayer_) {
    return true;
  }
  trayer_.reset();
  ready_ = false;
  // The server frees the selection when it sees the client gone, a moment
  // after the process has ended.
  return waitUntil([&] { return !session_.trayHosted(); }, std::chrono::seconds(10));
}

}  // namespace vexilo::test
