// One Xvfb (and optionally a tray host) per test process, and one
// QApplication on it.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/XvfbServer.h"

namespace vexilo::test {

// The server and the application live for the whole test program: Qt
// allows one QApplication per process.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<XvfbServer>();
    if (!server_->running()) {
      return;
    }
    setEnvironment("DISPLAY", server_->display().c_str());
    setEnvironment("XAUTHORITY", nullptr);
    setEnvironment("QT_QPA_PLATFORM", "xcb");
    // Layout names follow the locale the toolkit sets from the environment;
    // tests expect the untranslated ones unless they switch on purpose.
    setEnvironment("LANG", "C.UTF-8");
    setEnvironment("LC_ALL", nullptr);
    setEnvironment("LC_MESSAGES", nullptr);
    setEnvironment("LANGUAGE", nullptr);
    server_->run({"/usr/bin/setxkbmap", "-layout", "us,ru,de"});
    static int argc = 1;
    static char name[] = "desktop_qt_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    app_.reset();
    server_.reset();
    environment_.clear();
  }
  static XvfbServer* server() { return server_.get(); }

 private:
  static void setEnvironment(const char* name, const char* value) {
    environment_.push_back(std::make_unique<ScopedEnvironment>(name, value));
  }

  static inline std::unique_ptr<XvfbServer> server_;
  static inline std::unique_ptr<QApplication> app_;
  // Held until the application and the server are gone.
  static inline std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

// A tray host (trayer, an XEmbed tray) at the bottom right of the screen,
// for as long as the object lives.
class TrayHost {
 public:
  TrayHost() : pid_(::fork()) {
    if (pid_ == 0) {
      ::execl("/usr/bin/trayer", "/usr/bin/trayer", "--edge", "bottom", "--align", "right",
              "--height", "24", "--widthtype", "request", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TrayHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

 private:
  pid_t pid_;
};

class QtFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = QtEnvironment::server();
    if (server_ == nullptr || !server_->running()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
  }

  // Runs the event loop until `done` holds or `limit` passes.
  // As the application's own loop does: waiting for events (so that the
  // loop's about-to-sleep work runs), woken at least every 10 ms, and
  // deleting what was scheduled for deletion.
  static bool spinUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(10);
    while (!done()) {
      if (timer.elapsed() > limit.count()) {
        return false;
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
  }

  static ProcessResult xdotool(std::vector<std::string> arguments) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return server_->run(argv);
  }

  static inline XvfbServer* server_ = nullptr;
};

}  // namespace vexilo::test
