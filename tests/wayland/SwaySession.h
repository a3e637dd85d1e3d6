// A headless sway session for a test: its own session bus, sway with the
// pixman renderer and no input devices, swaybar as the tray host, and a
// keyboard that joins through the virtual-keyboard protocol. sway refuses
// to run as root, so under root everything of the session (and the program
// under test) runs as nobody, in a runtime directory that user owns.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {

class SwaySession {
 public:
  static constexpr const char* kSway = "/usr/bin/sway";
  static constexpr const char* kSwaymsg = "/usr/bin/swaymsg";
  static constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

  static bool installed() {
    return std::filesystem::exists(kSway) && std::filesystem::exists(kSwaymsg) &&
           std::filesystem::exists(kDbusDaemon);
  }

  // `layouts` configure every keyboard; `virtualKeyboard` is the test client.
  SwaySession(const std::string& layouts, const std::string& virtualKeyboard) {
    namespace fs = std::filesystem;
    runtime_ = dir_.path() / "run";
    home_ = dir_.path() / "home";
    fs::create_directories(runtime_);
    fs::create_directories(home_);
    fs::permissions(dir_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(runtime_, fs::perms::owner_all);
    {
      // The bar is the tray host; nothing else of a desktop is needed.
      std::ofstream config(dir_.path() / "config");
      config << "input type:keyboard xkb_layout " << layouts << "\n"
             << "bar {\n  position bottom\n  height 24\n  status_command none\n"
             << "  tray_output *\n  tray_padding 1\n}\n";
    }
    if (::geteuid() == 0) {
      passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr) {
        return;
      }
      uid_ = nobody->pw_uid;
      gid_ = nobody->pw_gid;
      for (const fs::path& p : {dir_.path(), runtime_, home_, dir_.path() / "config"}) {
        if (::chown(p.c_str(), uid_, gid_) != 0) {
          return;
        }
      }
    }
    bus_ =
        std::make_unique<Background>(asUser({kDbusDaemon, "--session", "--nofork", "--nopidfile",
                                             "--address=unix:path=" + (runtime_ / "bus").string()}),
                                     baseEnvironment(), dir_.path() / "dbus.out");
    if (!waitUntil([&] { return fs::exists(runtime_ / "bus"); }, std::chrono::seconds(10))) {
      return;
    }
    std::map<std::string, std::string> swayEnvironment = baseEnvironment();
    swayEnvironment["WLR_BACKENDS"] = "headless";
    swayEnvironment["WLR_LIBINPUT_NO_DEVICES"] = "1";
    swayEnvironment["WLR_RENDERER"] = "pixman";
    swayEnvironment["WLR_HEADLESS_OUTPUTS"] = "1";
    sway_ =
        std::make_unique<Background>(asUser({kSway, "--config", (dir_.path() / "config").string()}),
                                     swayEnvironment, dir_.path() / "sway.out");
    if (!waitUntil([&] { return !socket().empty() && fs::exists(runtime_ / "wayland-1"); },
                   std::chrono::seconds(20))) {
      return;
    }
    // The client's keymap has the configured layouts too: sway 1.7 reports
    // the configuration's keymap for a virtual keyboard from the start, but
    // switches its groups within the client's keymap until the layouts are
    // set again at run time.
    keyboard_ = std::make_unique<Background>(asUser({reachable(virtualKeyboard), layouts}),
                                             environment(), dir_.path() / "keyboard.out");
    if (!waitUntil(
            [&] {
              return readFile(dir_.path() / "keyboard.out").find("ready") != std::string::npos;
            },
            std::chrono::seconds(10))) {
      return;
    }
    // The configured layouts replace the client's own keymap.
    ready_ = waitUntil(
        [&] {
          return msg({"-t", "get_inputs", "-r"}).out.find("xkb_layout_names") != std::string::npos;
        },
        std::chrono::seconds(10));
  }

  bool ready() const { return ready_; }

  // A copy of a program file or bundle in the session's directory: the
  // session's user may not reach into the build tree (a checkout under a
  // private home directory).
  std::string reachable(const std::filesystem::path& source) const {
    namespace fs = std::filesystem;
    fs::path copy = dir_.path() / "programs" / source.filename();
    std::error_code ec;
    if (!fs::exists(copy)) {
      fs::create_directories(copy.parent_path(), ec);
      fs::copy(source, copy, fs::copy_options::recursive, ec);
      fs::permissions(copy.parent_path(),
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec, ec);
    }
    return copy.string();
  }
  std::string log() const {
    return readFile(dir_.path() / "sway.out") + readFile(dir_.path() / "keyboard.out");
  }

  // sway's IPC socket, once it exists.
  std::string socket() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("sway-ipc.") && name.ends_with(".sock")) {
        return entry.path().string();
      }
    }
    return {};
  }

  // A command to sway, as swaymsg sends it.
  ProcessResult msg(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{kSwaymsg};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(asUser(argv), environment());
  }

  // What a program of this session sees.
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env = baseEnvironment();
    env["WAYLAND_DISPLAY"] = "wayland-1";
    env["SWAYSOCK"] = socket();
    env["XDG_SESSION_TYPE"] = "wayland";
    env["XDG_CURRENT_DESKTOP"] = "sway";
    return env;
  }

  // `argv` as the session's user.
  std::vector<std::string> asUser(std::vector<std::string> argv) const {
    if (::geteuid() != 0) {
      return argv;
    }
    std::vector<std::string> wrapped{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                     "--regid=" + std::to_string(gid_), "--clear-groups", "--"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
  }

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& runtime() const { return runtime_; }
  const std::filesystem::path& directory() const { return dir_.path(); }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }

 private:
  std::map<std::string, std::string> baseEnvironment() const {
    return {{"HOME", home_.string()},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"TMPDIR", home_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_ / "bus").string()},
            {"DISPLAY", kUnset},
            {"WAYLAND_DISPLAY", kUnset},
            {"SWAYSOCK", kUnset},
            {"XAUTHORITY", kUnset},
            {"XDG_SESSION_TYPE", kUnset},
            {"XDG_CURRENT_DESKTOP", kUnset},
            {"SSL_CERT_FILE", kUnset}};
  }

  TempDir dir_;
  std::filesystem::path runtime_;
  std::filesystem::path home_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  // Stopped in reverse order: the keyboard and sway before the bus.
  std::unique_ptr<Background> bus_;
  std::unique_ptr<Background> sway_;
  std::unique_ptr<Background> keyboard_;
  bool ready_ = false;
};

}  // namespace vexilo::test
