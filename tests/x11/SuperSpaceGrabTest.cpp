// The test framework first: Xlib's macros would break its headers.
#include "tests/x11/XFixture.h"

#include "platform/desktop/SuperSpaceGrab.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <vector>

namespace vexilo::platform::desktop {
namespace {

using Edge = SuperSpaceGrab::Edge;

class SuperSpaceGrabTest : public test::XFixture {
 protected:
  void TearDown() override {
    // Keys left down would leak into the next test.
    if (server_->running()) {
      xdotool({"keyup", "space", "keyup", "super"});
    }
  }
};

TEST_F(SuperSpaceGrabTest, TapsArriveAsPressAndRelease) {
  std::vector<Edge> edges;
  SuperSpaceGrab grab(*connection_, [&](Edge e) { edges.push_back(e); });
  ASSERT_EQ(grab.grab(), 0);

  ASSERT_EQ(xdotool({"key", "super+space"}).status, 0);
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return edges.size() >= 2; }));
  EXPECT_EQ(edges, (std::vector<Edge>{Edge::pressed, Edge::released}));

  // Space alone and Super with another key are not ours.
  edges.clear();
  ASSERT_EQ(xdotool({"key", "space", "super+a"}).status, 0);
  XSync(connection_->display(), False);
  connection_->dispatchPending();
  EXPECT_TRUE(edges.empty());
}

TEST_F(SuperSpaceGrabTest, GrabHoldsWithCapsLockOn) {
  std::vector<Edge> edges;
  SuperSpaceGrab grab(*connection_, [&](Edge e) { edges.push_back(e); });
  ASSERT_EQ(grab.grab(), 0);
  ASSERT_EQ(xdotool({"key", "Caps_Lock", "key", "super+space", "key", "Caps_Lock"}).status, 0);
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return edges.size() >= 2; }));
  EXPECT_EQ(edges, (std::vector<Edge>{Edge::pressed, Edge::released}));
}

TEST_F(SuperSpaceGrabTest, KeyStateComesFromTheServer) {
  SuperSpaceGrab grab(*connection_, [](Edge) {});
  ASSERT_EQ(grab.grab(), 0);
  EXPECT_FALSE(grab.superHeld());
  EXPECT_FALSE(grab.spaceDown());

  ASSERT_EQ(xdotool({"keydown", "super"}).status, 0);
  EXPECT_TRUE(grab.superHeld());
  EXPECT_FALSE(grab.spaceDown());

  ASSERT_EQ(xdotool({"keydown", "space"}).status, 0);
  EXPECT_TRUE(grab.spaceDown());

  ASSERT_EQ(xdotool({"keyup", "super"}).status, 0);
  EXPECT_FALSE(grab.superHeld());
  EXPECT_TRUE(grab.spaceDown());

  ASSERT_EQ(xdotool({"keyup", "space"}).status, 0);
  EXPECT_FALSE(grab.spaceDown());
}

TEST_F(SuperSpaceGrabTest, AHeldSpaceIsOnePress) {
  std::vector<Edge> edges;
  SuperSpaceGrab grab(*connection_, [&](Edge e) { edges.push_back(e); });
  ASSERT_EQ(grab.grab(), 0);
  // Long enough for the server's auto-repeat (660 ms delay, 40 ms rate).
  ASSERT_EQ(xdotool({"keydown", "super", "keydown", "space", "sleep", "1", "keyup", "space",
                     "keyup", "super"})
                .status,
            0);
  ASSERT_TRUE(dispatchUntil(*connection_,
                            [&] { return !edges.empty() && edges.back() == Edge::released; }));
  ASSERT_GE(edges.size(), 2u);
  // Repeats arrive as further presses without releases in between.
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    EXPECT_EQ(edges[i], Edge::pressed) << i;
  }
  EXPECT_EQ(edges.back(), Edge::released);
}

TEST_F(SuperSpaceGrabTest, RefusedWhileAnotherClientHoldsIt) {
  auto other = openAnother();
  ASSERT_NE(other, nullptr);
  SuperSpaceGrab holder(*other, [](Edge) {});
  ASSERT_EQ(holder.grab(), 0);

  std::vector<Edge> edges;
  SuperSpaceGrab grab(*connection_, [&](Edge e) { edges.push_back(e); });
  EXPECT_EQ(grab.grab(), 10);  // BadAccess
  EXPECT_FALSE(grab.grabbed());
  ASSERT_EQ(xdotool({"key", "super+space"}).status, 0);
  XSync(connection_->display(), False);
  connection_->dispatchPending();
  EXPECT_TRUE(edges.empty());

  // Once the holder lets go, the combination can be had.
  holder.ungrab();
  EXPECT_EQ(grab.grab(), 0);
}

TEST_F(SuperSpaceGrabTest, PartialRefusalLeavesNoGrabBehind) {
  // The other client holds only the Caps Lock variant: our plain grab would
  // succeed, and must be given back.
  auto other = openAnother();
  ASSERT_NE(other, nullptr);
  Display* display = other->display();
  KeyCode space = XKeysymToKeycode(display, XK_space);
  XGrabKey(display, space, Mod4Mask | LockMask, other->root(), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);

  SuperSpaceGrab grab(*connection_, [](Edge) {});
  EXPECT_EQ(grab.grab(), 10);

  auto third = openAnother();
  ASSERT_NE(third, nullptr);
  SuperSpaceGrab plain(*third, [](Edge) {});
  XErrorTrap trap(third->display());
  XGrabKey(third->display(), space, Mod4Mask, third->root(), False, GrabModeAsync, GrabModeAsync);
  EXPECT_EQ(trap.sync(), 0);
}

TEST_F(SuperSpaceGrabTest, UngrabLetsOthersHaveIt) {
  {
    SuperSpaceGrab grab(*connection_, [](Edge) {});
    ASSERT_EQ(grab.grab(), 0);
  }
  auto other = openAnother();
  ASSERT_NE(other, nullptr);
  SuperSpaceGrab next(*other, [](Edge) {});
  EXPECT_EQ(next.grab(), 0);
}

}  // namespace
}  // namespace vexilo::platform::desktop
