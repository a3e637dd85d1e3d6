// One X session per test suite, and waiting for events on our own connection.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/x11/XConnection.h"
#include "tests/support/XSession.h"

namespace vexilo::test {

class XFixture : public ::testing::Test {
 protected:
  // One XSession serves every test of a suite through the static session_, while each test opens
  // its own connection in SetUp.
  static void SetUpTestSuite() { session_ = std::make_unique<XSession>(); }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    if (!session_->running()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
    // Each test starts from layouts us, ru and de, so layouts a test changes do not carry into the
    // next.
    setLayouts({"us,ru,de"});
    connection_ = session_->connect();
    ASSERT_NE(connection_, nullptr);
  }

  // setxkbmap with these arguments after "-layout".
  static void setLayouts(const std::vector<std::string>& arguments) {
    ProcessResult result = session_->setLayouts(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
  }

  std::unique_ptr<platform::x11::XConnection> openAnother() const { return session_->connect(); }

  // Dispatches `connection`'s events until `done` holds or 5 s pass.
  static bool dispatchUntil(platform::x11::XConnection& connection,
                            const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // done is checked after each dispatch as well, so events already queued end the wait without
    // polling; the 50 ms poll bounds how late the deadline is noticed, and a done that already
    // holds returns true at once.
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

  static inline std::unique_ptr<XSession> session_;
  std::unique_ptr<platform::x11::XConnection> connection_;
};

}  // namespace vexilo::test
