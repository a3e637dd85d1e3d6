// The keyboard focus as the program hears it from a real sway: headless
// sway with two windows of their own clients, the focus moved and the
// windows closed with swaymsg as a user's commands do, and what reaches the
// handlers through the program's own IPC connections, read as the program's
// loop reads them when the socket is readable.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/sway/SwayWindowFocus.h"
#include "tests/support/Background.h"
#include "tests/wayland/SwaySession.h"
#include "tests/wayland/SwayTestWindows.h"

namespace vexilo::test {
namespace {

using platform::WindowId;
using platform::sway::SwayWindowFocus;

constexpr const char* kVirtualKeyboard = VEXILO_VIRTUAL_KEYBOARD;
constexpr const char* kTestWindow = VEXILO_TEST_WINDOW;

// What the handlers heard, in order: "focus N", "focus none", "close N".
class Heard {
 public:
  void following(SwayWindowFocus& focus) {
    focus.startFollowing(
        [this](std::optional<WindowId> window) {
          lines.push_back("focus " + (window ? std::to_string(*window) : std::string("none")));
        },
        [this](WindowId window) { lines.push_back("close " + std::to_string(window)); });
  }
  std::vector<std::string> lines;
};

std::string focusOf(std::uint64_t id) {
  return "focus " + std::to_string(id);
}

class SwayWindowFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SwaySession::installed()) {
      GTEST_SKIP() << "sway or dbus-daemon is missing (scripts/install-deps.sh installs them)";
    }
    session_ = std::make_unique<SwaySession>("us,ru", kVirtualKeyboard);
    ASSERT_TRUE(session_->ready()) << session_->log();
    a_ = openWindow(*session_, kTestWindow, "A");
    ASSERT_TRUE(a_) << session_->log();
    b_ = openWindow(*session_, kTestWindow, "B");
    ASSERT_TRUE(b_) << session_->log();
    focus_ = SwayWindowFocus::connect(session_->socket());
    ASSERT_TRUE(focus_);
  }

  // Dispatches what the event connection has, as the program's loop does
  // when it is readable, until `line` has been heard `times` times.
  bool hear(const std::string& line, std::size_t times = 1) {
    return waitUntil(
        [&] {
          pollfd p{focus_->eventDescriptor(), POLLIN, 0};
          if (::poll(&p, 1, 0) > 0) {
            EXPECT_TRUE(focus_->dispatchEvents());
          }
          return static_cast<std::size_t>(
                     std::count(heard_.lines.begin(), heard_.lines.end(), line)) >= times;
        },
        std::chrono::seconds(10));
  }

  std::string heard() const {
    std::string text;
    for (const std::string& line : heard_.lines) {
      text += line + "; ";
    }
    return text;
  }

  std::unique_ptr<SwaySession> session_;
  std::optional<TestWindow> a_;
  std::optional<TestWindow> b_;
  std::unique_ptr<SwayWindowFocus> focus_;
  Heard heard_;
};

TEST_F(SwayWindowFocusTest, FocusMovesAndClosedWindowsReachTheHandlers) {
  EXPECT_TRUE(focus_->followsFocus());
  // The window opened last has the focus.
  EXPECT_EQ(focus_->focusedWindow(), b_->id);

  heard_.following(*focus_);
  ASSERT_TRUE(focusWindow(*session_, a_->id));
  ASSERT_TRUE(hear(focusOf(a_->id))) << heard();
  EXPECT_EQ(focus_->focusedWindow(), a_->id);
  ASSERT_TRUE(focusWindow(*session_, b_->id));
  ASSERT_TRUE(hear(focusOf(b_->id))) << heard();

  // B's client ends: B is gone, and sway gives the focus back to A.
  const std::uint64_t b = b_->id;
  b_->client->stop();
  ASSERT_TRUE(hear("close " + std::to_string(b))) << heard();
  ASSERT_TRUE(hear(focusOf(a_->id), 2)) << heard();
  EXPECT_EQ(focus_->focusedWindow(), a_->id);
  EXPECT_EQ(heard_.lines,
            (std::vector<std::string>{focusOf(a_->id), focusOf(b), "close " + std::to_string(b),
                                      focusOf(a_->id)}));
}

// On a workspace without windows no window has the keyboard; sway says so
// only as the workspace's focus, and no window event follows.
TEST_F(SwayWindowFocusTest, AnEmptyWorkspaceTakesTheFocusFromEveryWindow) {
  heard_.following(*focus_);
  ASSERT_EQ(session_->msg({"workspace", "2"}).status, 0);
  ASSERT_TRUE(hear("focus none")) << heard();
  EXPECT_EQ(focus_->focusedWindow(), std::nullopt);

  // Back on the first workspace, its window has the keyboard again.
  ASSERT_EQ(session_->msg({"workspace", "1"}).status, 0);
  ASSERT_TRUE(hear(focusOf(b_->id))) << heard();
  EXPECT_EQ(focus_->focusedWindow(), b_->id);
  EXPECT_EQ(heard_.lines, (std::vector<std::string>{"focus none", focusOf(b_->id)}));
}

// The program's own windows (the menu on sway, a notice) hold the focus on
// behalf of the window the user was in: that one keeps it, as far as the
// layouts go. Window A plays one of them here.
TEST_F(SwayWindowFocusTest, TheProgramsOwnWindowLeavesTheFocusWithTheWindowBefore) {
  focus_ = SwayWindowFocus::connect(session_->socket(), a_->client->pid());
  ASSERT_TRUE(focus_);
  heard_.following(*focus_);
  ASSERT_TRUE(focusWindow(*session_, a_->id));
  EXPECT_EQ(focus_->focusedWindow(), b_->id);

  ASSERT_EQ(session_->msg({"workspace", "2"}).status, 0);
  ASSERT_TRUE(hear("focus none")) << heard();
  ASSERT_TRUE(focusWindow(*session_, b_->id));
  ASSERT_TRUE(hear(focusOf(b_->id))) << heard();
  // A's focus was never told.
  EXPECT_EQ(heard_.lines, (std::vector<std::string>{"focus none", focusOf(b_->id)}));
}

// Handlers stopped, then started again: what happened in between is older
// than the focused window the caller reads at the start, and reaches no
// handler; the subscription of the first start still serves.
TEST_F(SwayWindowFocusTest, EventsFromBeforeAStartReachNoHandler) {
  heard_.following(*focus_);
  ASSERT_TRUE(focusWindow(*session_, a_->id));
  ASSERT_TRUE(hear(focusOf(a_->id))) << heard();
  focus_->stopFollowing();
  ASSERT_TRUE(focusWindow(*session_, b_->id));
  // B's focus is on the way, not yet read.
  ASSERT_TRUE(waitUntil(
      [&] {
        pollfd p{focus_->eventDescriptor(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      },
      std::chrono::seconds(10)));

  heard_.lines.clear();
  heard_.following(*focus_);
  EXPECT_EQ(focus_->focusedWindow(), b_->id);
  ASSERT_TRUE(focusWindow(*session_, a_->id));
  ASSERT_TRUE(hear(focusOf(a_->id))) << heard();
  EXPECT_EQ(heard_.lines, std::vector<std::string>{focusOf(a_->id)});
}

}  // namespace
}  // namespace vexilo::test
