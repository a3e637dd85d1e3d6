// A private D-Bus session bus for one test: its own dbus-daemon listening in
// the test's directory, which activates only the services the test names
// (so nothing of the machine's desktop, an accessibility bus say, starts on
// it), ended with the object. Services it activated lose their bus then
// and end with it.
//
// Activated services inherit the daemon's environment, not their caller's:
// give it the test's HOME and XDG directories, or a service reads and
// writes the real user's files.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/Background.h"

namespace vexilo::test {

class SessionBus {
 public:
  static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

  // `services`: .service files (as installed, e.g. under
  // /usr/share/dbus-1/services) that the bus may activate.
  SessionBus(const std::filesystem::path& directory,
             const std::vector<std::filesystem::path>& services,
             const std::map<std::string, std::string>& environment) {
    if (!std::filesystem::exists(kDaemon)) {
      return;
    }
    std::filesystem::path serviceDirectory = directory / "dbus-services";
    std::filesystem::create_directories(serviceDirectory);
    for (const auto& service : services) {
      std::error_code ec;
      std::filesystem::copy_file(service, serviceDirectory / service.filename(), ec);
    }
    socket_ = directory / "bus";
    std::filesystem::path config = directory / "dbus-session.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << socket_.string()
        << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <servicedir>"
        << serviceDirectory.string()
        << "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    std::filesystem::path output = directory / "dbus-daemon.out";
    daemon_ = std::make_unique<Background>(
        std::vector<std::string>{kDaemon, "--nofork", "--print-address=1",
                                 "--config-file=" + config.string()},
        environment, output);
    // The daemon prints its address once it listens.
    ready_ = waitUntil([&] { return readFile(output).find("unix:") != std::string::npos; },
                       std::chrono::seconds(10));
  }

  bool running() const { return ready_; }
  std::string address() const { return "unix:path=" + socket_.string(); }
  pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }

 private:
  std::filesystem::path socket_;
  std::unique_ptr<Background> daemon_;
  bool ready_ = false;
};

}  // namespace vexilo::test
