// One X session per test process, and one QApplication on it.
#pragma once

#include <gtest/gtest.h>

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
#include "tests/support/XSession.h"

namespace vexilo::test {

// The session and the application live for the whole test program: Qt
// allows one QApplication per process.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    session_ = std::make_unique<XSession>();
    if (!session_->running()) {
      return;
    }
    setEnvironment("DISPLAY", session_->display().c_str());
    setEnvironment("XAUTHORITY", nullptr);
    setEnvironment("QT_QPA_PLATFORM", "xcb");
    // Layout names follow the locale the toolkit sets from the environment;
    // tests expect the untranslated ones unless they switch on purpose.
    setEnvironment("LANG", "C.UTF-8");
    setEnvironment("LC_ALL", nullptr);
    setEnvironment("LC_MESSAGES", nullptr);
    setEnvironment("LANGUAGE", nullptr);
    session_->setLayouts({"us,ru,de"});
    static int argc = 1;
    static char name[] = "desktop_qt_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    app_.reset();
    session_.reset();
    environment_.clear();
  }
  static XSession* session() { return session_.get(); }

 private:
  static void setEnvironment(const char* name, const char* value) {
    environment_.push_back(std::make_unique<ScopedEnvironment>(name, value));
  }

  static inline std::unique_ptr<XSession> session_;
  static inline std::unique_ptr<QApplication> app_;
  // Held until the application and the session are gone.
  static inline std::vector<std::unique_ptr<ScopedEnvironment>> environment_;
};

class QtFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = QtEnvironment::session();
    if (session_ == nullptr || !session_->running()) {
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

  // Keys and clicks (support/XInput.h, included after the toolkit's headers).
  static XInput& input() { return session_->input(); }

  static inline XSession* session_ = nullptr;
};

}  // namespace vexilo::test
