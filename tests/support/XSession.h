// An X session for the tests that need a display: a private Xvfb with the
// layouts a test sets (as setxkbmap sets them), a connection of the
// session's own with keys and clicks through XTEST on it (support/XInput.h),
// trayer as the tray host and openbox as the window manager where a test
// wants them, and plain windows of a client of the test's own.
//
// No Xlib header here: its macros break the toolkit's headers and the test
// framework's, which a file including this one may include after it. Files
// that type include support/XInput.h after those.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "core/UniqueCPtr.h"
#include "platform/x11/XConnection.h"
#include "tests/support/Background.h"
#include "tests/support/Process.h"
#include "tests/support/XvfbServer.h"

// XCB's connection, without its header here.
struct xcb_connection_t;

namespace vexilo::test {

class XInput;

class XSession {
 public:
  // `screen`: Xvfb's WIDTHxHEIGHTxDEPTH.
  explicit XSession(const std::string& screen = "1024x768x24");
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // False when Xvfb is not installed or could not be reached.
  bool running() const { return connection_ != nullptr; }
  const XvfbServer& server() const { return server_; }
  const std::string& display() const { return server_.display(); }
  platform::x11::XConnection& connection() const { return *connection_; }
  // The keyboard and the pointer, on the session's connection, with the
  // keymap as the server has it now.
  XInput& input() const {
    refreshKeymap();
    return *input_;
  }
  // A connection of its own, as another client of the display has.
  std::unique_ptr<platform::x11::XConnection> connect() const;

  // setxkbmap -layout with `arguments`, the layouts first.
  ProcessResult setLayouts(const std::vector<std::string>& arguments) const;
  // Locks the group as another client's layout switch does; the server has
  // done it when this returns.
  void lockGroup(unsigned group) const;
  int lockedGroup() const;
  // Whether a tray host holds the system tray selection of the screen.
  bool trayHosted() const;
  // Whether a window manager runs: it holds the screen's WM_S0 selection
  // and its check window names itself, as the program's test for one reads.
  bool windowManaged() const;
  // The window manager's announcements on the root window: the focused
  // window (nothing for none) and the windows it manages.
  std::optional<std::uint32_t> activeWindow() const;
  std::vector<std::uint32_t> managedWindows() const;
  // Asks the window manager to focus `window`, as a pager asks
  // (_NET_ACTIVE_WINDOW); it has when activeWindow() says so.
  void activate(std::uint32_t window) const;

  ProcessResult run(const std::vector<std::string>& argv) const { return server_.run(argv); }
  std::map<std::string, std::string> sessionEnvironment(const std::filesystem::path& home) const {
    return server_.sessionEnvironment(home);
  }

 private:
  // Xlib keeps a copy of the keymap, which a new one loaded by setxkbmap
  // replaces only through the events that announce it: without them a key
  // would be looked up in the layouts of an earlier test.
  void refreshKeymap() const;

  XvfbServer server_;
  std::unique_ptr<platform::x11::XConnection> connection_;
  std::unique_ptr<XInput> input_;
};

// trayer along the bottom edge at the right, 24 pixels high, for as long as
// the object lives. It hosts icons once it holds the tray selection: an icon
// that comes earlier waits for the host's announcement, which would make a
// test's wait longer than the program's.
class TrayHost {
 public:
  static constexpr const char* kTrayer = "/usr/bin/trayer";
  static bool installed();

  // `environment` on top of this process's; trayer's output goes to `output`.
  // A panel `height` pixels high; with `tint`, painted in that colour
  // (0xRRGGBB) instead of the theme's.
  explicit TrayHost(const XSession& session,
                    const std::map<std::string, std::string>& environment = {},
                    const std::filesystem::path& output = "/dev/null", int height = 24,
                    std::optional<unsigned> tint = std::nullopt);
  ~TrayHost() { stop(); }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Whether it took the tray selection.
  bool ready() const { return ready_; }
  // Ends trayer; true once the tray selection is free again, so that what
  // follows runs without a tray.
  bool stop();

 private:
  const XSession& session_;
  std::unique_ptr<Background> trayer_;
  bool ready_ = false;
};

// openbox as the session's window manager, with its stock settings, for as
// long as the object lives: it manages the windows mapped while it runs,
// focuses a window when asked and announces the focus on the root window.
class WindowManager {
 public:
  static constexpr const char* kOpenbox = "/usr/bin/openbox";
  static bool installed();

  // `environment` (the session's, with a HOME of the test's) on top of this
  // process's; openbox's output goes to `output`.
  WindowManager(const XSession& session, const std::map<std::string, std::string>& environment,
                const std::filesystem::path& output = "/dev/null");
  ~WindowManager() { stop(); }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ready() const { return ready_; }
  // Ends openbox; true once its selection is free again.
  bool stop();

 private:
  const XSession& session_;
  std::unique_ptr<Background> openbox_;
  bool ready_ = false;
};

void disconnectXcb(xcb_connection_t* connection);

// Plain top-level windows of a client of their own, as an application
// opens them, over XCB: a window can be made under an id of the client's
// choosing, such as one of its windows that has closed.
class ClientWindows {
 public:
  explicit ClientWindows(const XSession& session);
  bool connected() const { return connection_ != nullptr; }

  // Makes and maps a window titled `title`, which does not take the focus
  // as it comes; with `reuse`, under that id, which must be one of this
  // client's windows that has been closed. The server has the requests when
  // this returns.
  std::uint32_t open(const std::string& title, std::optional<std::uint32_t> reuse = std::nullopt);
  // Destroys the window, as its program does when the user closes it.
  void close(std::uint32_t window);

 private:
  void sync();

  UniqueCPtr<xcb_connection_t, &disconnectXcb> connection_;
  std::uint32_t root_ = 0;
  std::uint32_t visual_ = 0;
  std::uint32_t background_ = 0;
  std::uint32_t userTimeAtom_ = 0;
};

}  // namespace vexilo::test
