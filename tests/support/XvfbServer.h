// A private X server for one test suite: Xvfb on a free display number,
// never resetting (a reset would drop the keymap a test has set), stopped
// when the object goes away.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "tests/support/Process.h"

namespace vexilo::test {

class XvfbServer {
 public:
  static constexpr const char* kXvfb = "/usr/bin/Xvfb";

  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH of screen 0.
  explicit XvfbServer(const std::string& screen = "1024x768x24") {
    if (!std::filesystem::exists(kXvfb)) {
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execl(kXvfb, kXvfb, "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0",
              screen.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) {
        continue;
      }
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') {
        break;
      }
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
    }
  }

  ~XvfbServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display_.empty(); }
  // ":N", or empty when the server could not be started.
  const std::string& display() const { return display_; }

  // One user's session on this display, kept off the host's: its own home,
  // configuration, runtime and temporary folders, no X authority file and
  // no session bus.
  std::map<std::string, std::string> sessionEnvironment(const std::filesystem::path& home) const {
    return {{"DISPLAY", display_},
            {"HOME", home.string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_RUNTIME_DIR", home.string()},
            {"TMPDIR", home.string()},
            {"XAUTHORITY", kUnset},
            {"DBUS_SESSION_BUS_ADDRESS", kUnset}};
  }

  pid_t pid() const { return pid_; }

  // Runs an X client (absolute path) against this display.
  ProcessResult run(std::vector<std::string> argv) const {
    return runProcess(argv, {{"DISPLAY", display_}, {"XAUTHORITY", kUnset}});
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace vexilo::test
