#include "tests/support/XSession.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>

#include "tests/support/XInput.h"

namespace vexilo::test {

using platform::x11::XConnection;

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
  XkbSelectEvents(display, XkbUseCoreKbd, keymapEvents, keymapEvents);
  int xkbEvent = connection_->xkbEventBase();
  connection_->addEventHandler([xkbEvent](const XEvent& event) {
    if (event.type != xkbEvent) {
      return;
    }
    XkbEvent copy{};
    copy.core = event;
    if (copy.any.xkb_type == XkbNewKeyboardNotify || copy.any.xkb_type == XkbMapNotify) {
      XkbRefreshKeyboardMapping(&copy.map);
    }
  });
  input_ = std::make_unique<XInput>(display);
}

// Here, where XInput is a whole type; the connection goes before its server.
XSession::~XSession() = default;

std::unique_ptr<XConnection> XSession::connect() const {
  return XConnection::open(server_.display().c_str());
}

ProcessResult XSession::setLayouts(const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{"/usr/bin/setxkbmap", "-layout"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = server_.run(argv);
  refreshKeymap();
  return result;
}

void XSession::refreshKeymap() const {
  // The round trip brings in every announcement sent before its answer.
  XSync(connection_->display(), False);
  connection_->dispatchPending();
}

void XSession::lockGroup(unsigned group) const {
  XkbLockGroup(connection_->display(), XkbUseCoreKbd, group);
  XSync(connection_->display(), False);
}

int XSession::lockedGroup() const {
  XkbStateRec state{};
  if (XkbGetState(connection_->display(), XkbUseCoreKbd, &state) != Success) {
    return -1;
  }
  return state.locked_group;
}

bool XSession::trayHosted() const {
  Display* display = connection_->display();
  Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  return XGetSelectionOwner(display, selection) != None;
}

bool TrayHost::installed() {
  return std::filesystem::exists(kTrayer);
}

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
    std::snprintf(colour, sizeof colour, "0x%06x", *tint);
    // Fully tinted: the colour alone, nothing of the root window behind.
    argv.insert(argv.end(), {"--transparent", "true", "--alpha", "0", "--tint", colour});
  }
  trayer_ = std::make_unique<Background>(argv, trayerEnvironment, output);
  ready_ = waitUntil([&] { return session_.trayHosted(); }, std::chrono::seconds(10));
}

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
