// One Xvfb per test suite, and waiting for events on our own connection.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/desktop/XConnection.h"
#include "tests/support/XvfbServer.h"

namespace vexilo::test {

class XFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new XvfbServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!server_->running()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
    setLayouts({"us,ru,de"});
    connection_ = platform::desktop::XConnection::open(server_->display().c_str());
    ASSERT_NE(connection_, nullptr);
  }

  // setxkbmap with these arguments after "-layout".
  static void setLayouts(std::vector<std::string> arguments) {
    std::vector<std::string> argv{"/usr/bin/setxkbmap", "-layout"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = server_->run(argv);
    ASSERT_EQ(result.status, 0) << result.err;
  }

  static ProcessResult xdotool(std::vector<std::string> arguments) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return server_->run(argv);
  }

  std::unique_ptr<platform::desktop::XConnection> openAnother() const {
    return platform::desktop::XConnection::open(server_->display().c_str());
  }

  // Dispatches `connection`'s events until `done` holds or 5 s pass.
  static bool dispatchUntil(platform::desktop::XConnection& connection,
                            const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      connection.dispatchPending();
      if (done()) {
        return true;
      }
      pollfd p{connection.fileDescriptor(), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
    return true;
  }

  static inline XvfbServer* server_ = nullptr;
  std::unique_ptr<platform::desktop::XConnection> connection_;
};

}  // namespace vexilo::test
