// A real GNOME Shell 43 session for one test, headless, as root or not:
// a private session bus that activates dconf, a private bus standing in for
// the system bus (without one the shell sees systemd's seats and gives up at
// start), fresh home and XDG folders, the input sources written through
// GSettings before the shell reads them, and gnome-shell on Wayland
// (--headless --virtual-monitor) or on X11 (--x11 inside its own Xvfb).
//
// GNOME records a switch in org.gnome.desktop.input-sources mru-sources only
// when it counts as the user's (its own Super+Space, its menu) and only once
// its IBus manager is ready, so the session waits for IBus before it calls
// itself ready and presses Super+Space through mutter's remote-desktop
// service, which types as a keyboard of the compositor on both backends.
// `current` is never updated, and writing either key switches nothing.
//
// Everything the session started ends with the object, the helpers the
// buses activated and the shell spawned included: they outlive the shell
// and are found by the session's runtime folder in their environment. So
// does a program that a test started with environment() and left running.
// A test process that dies without its destructors (a crash, a sanitizer's
// halt, a timeout's SIGKILL) takes its session along too, through a keeper
// process that waits on a pipe only the test holds open.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/UniqueFd.h"
#include "tests/support/Background.h"
#include "tests/support/Process.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace vexilo::test {

class GnomeShellSession {
 public:
  enum class Backend { wayland, x11 };

  struct Options {
    Backend backend = Backend::wayland;
    // As GNOME names them ("xkb:us", "xkb:de+neo"), in the order of the
    // `sources` key.
    std::vector<std::string> inputSources{"xkb:us", "xkb:ru", "xkb:de"};
    // The AppIndicator extension, which puts org.kde.StatusNotifierWatcher
    // on the session bus and shows the items in the top bar.
    bool appIndicator = false;
    // Xwayland beside the Wayland session. GNOME restarts IBus when
    // Xwayland comes up, and now and then the shell's IBus manager misses
    // the new daemon and never gets ready: such a session records no switch
    // and does not come up. Off unless a test needs X11 clients.
    bool xwayland = false;
  };

  static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";
  static constexpr const char* kInputSourcesSchema = "org.gnome.desktop.input-sources";
  // The Wayland socket's name in the session's runtime folder.
  static constexpr const char* kWaylandDisplay = "vexilo-gnome";
  // Linux input event codes, which the remote-desktop service takes.
  static constexpr unsigned kKeyLeftMeta = 125;
  static constexpr unsigned kKeyLeftShift = 42;
  static constexpr unsigned kKeySpace = 57;

  // What is missing on this machine for a session of `backend`, by program
  // (empty when everything is there); a test skips with it.
  static std::vector<std::string> missing(Backend backend, bool appIndicator);
  static bool installed(Backend backend = Backend::wayland, bool appIndicator = false) {
    return missing(backend, appIndicator).empty();
  }

  // Starts the session and waits until the shell is up: started, typing
  // through the remote-desktop service, and with IBus ready.
  explicit GnomeShellSession(const Options& options);
  ~GnomeShellSession();
  GnomeShellSession(const GnomeShellSession&) = delete;
  GnomeShellSession& operator=(const GnomeShellSession&) = delete;

  bool ready() const { return ready_; }
  // Why the session is not ready, or why the last call failed.
  const std::string& failure() const { return failure_; }
  // What the shell printed.
  std::string log() const;
  // How long the start took, from the first bus to the shell being up.
  std::chrono::milliseconds startTime() const { return startTime_; }

  Backend backend() const { return options_.backend; }
  // WAYLAND_DISPLAY (Wayland) or DISPLAY (X11) of the session.
  std::string display() const;
  // Xwayland's DISPLAY in a Wayland session with Xwayland; empty otherwise.
  std::string xwaylandDisplay() const;
  std::string sessionBusAddress() const { return sessionBus_ ? sessionBus_->address() : ""; }
  std::string systemBusAddress() const { return systemBus_ ? systemBus_->address() : ""; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& runtimeDirectory() const { return runtime_; }
  pid_t shellPid() const { return shell_ ? shell_->pid() : -1; }

  // What a program started inside the session sees, set over the caller's
  // environment (as Background and runProcess apply it).
  std::map<std::string, std::string> environment() const;
  // A program run to its end inside the session.
  ProcessResult run(const std::vector<std::string>& argv) const;

  // A key of `schema` as `gsettings get` prints it.
  std::string setting(const std::string& schema, const std::string& key) const;
  // An input-sources key of type a(ss) ("sources", "mru-sources"), as
  // "type:id" entries; empty when the key cannot be read.
  std::vector<std::string> inputSources(const std::string& key) const;

  // GNOME's own shortcuts, typed on the compositor's keyboard: Super+Space
  // goes back to the source used before the current one, Shift+Super+Space
  // to the one used longest ago (the switcher lists the sources in the
  // order they were last used). True when mutter took every key.
  //
  // One tap per press: the switcher reads the modifiers' state when it
  // opens, so a second Space sent behind the first may find it closed
  // already, or open, depending on how busy the machine is.
  bool pressSuperSpace() { return tapSpace({kKeyLeftMeta}); }
  bool pressShiftSuperSpace() { return tapSpace({kKeyLeftMeta, kKeyLeftShift}); }

  bool hasOwner(const std::string& name) const;
  // Waits until the tray's watcher has an owner on the session bus.
  bool waitForStatusNotifierWatcher(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The watcher's RegisteredStatusNotifierItems; nothing when it cannot be read.
  std::optional<std::vector<std::string>> statusNotifierItems() const;

 private:
  class BusClient;

  std::map<std::string, std::string> baseEnvironment() const;
  bool writeSettings();
  bool startShell();
  bool shellUp() const;
  // `modifiers` pressed in order, Space tapped, the modifiers released.
  bool tapSpace(const std::vector<unsigned>& modifiers);
  bool ibusReady() const;
  void endSessionProcesses();
  void startKeeper();
  void endKeeper();

  Options options_;
  TempDir dir_;
  std::filesystem::path home_;
  std::filesystem::path runtime_;
  // Stopped in reverse order: the shell, then the buses, then the X server.
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<SessionBus> systemBus_;
  std::unique_ptr<SessionBus> sessionBus_;
  std::unique_ptr<Background> shell_;
  std::unique_ptr<BusClient> client_;
  // The keeper's pipe, which it reads other processes' ids from (those
  // without the session's environment: Xvfb) until the end of file.
  UniqueFd keeperPipe_;
  pid_t keeper_ = -1;
  std::string failure_;
  std::chrono::milliseconds startTime_{0};
  bool ready_ = false;
};

}  // namespace vexilo::test
