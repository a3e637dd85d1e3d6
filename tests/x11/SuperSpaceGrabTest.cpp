// The test framework first: Xlib's macros would break its headers.
#include "tests/x11/XFixture.h"

#include "platform/x11/SuperSpaceGrab.h"
#include "tests/support/XInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace vexilo::platform::x11 {
namespace {

using Edge = SuperSpaceGrab::Edge;

class SuperSpaceGrabTest : public test::XFixture {
 protected:
  void TearDown() override {
    // Keys left down would leak into the next test.
    if (session_->running()) {
      input().release(XK_space);
      input().release(XK_Super_L);
      if (connection_ && capsLocked()) {
        input().tap(XK_Caps_Lock);
      }
    }
  }

  static test::XInput& input() { return session_->input(); }
  bool capsLocked() const {
    XkbStateRec state{};
    XkbGetState(connection_->display(), XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }
  // Whether the events the server has sent us so far include none of the
  // grab's: the server has handled every key typed before this call, and a
  // round trip brings in all it sent before the answer.
  bool noEdgesArrived(const std::vector<Edge>& edges) const {
    XSync(connection_->display(), False);
    connection_->dispatchPending();
    return edges.empty();
  }
};

TEST_F(SuperSpaceGrabTest, TapsArriveAsPressAndRelease) {
  std::vector<Edge> edges;
  SuperSpaceGrab grab(*connection_, [&](Edge e) { edges.push_back(e); });
  ASSERT_EQ(grab.grab(), 0);

  ASSERT_TRUE(input().tapWith({XK_Super_L}, XK_space));
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return edges.size() >= 2; }));
  EXPECT_EQ(edges, (std::vector<Edge>{Edge::pressed, Edge::released}));

  // Space alone and Super with another key are not ours.
  edges.clear();
  ASSERT_TRUE(input().tap(XK_space));
  ASSERT_TRUE(input().tapWith({XK_Super_L}, XK_a));
  EXPECT_TRUE(noEdgesArrived(edges));
}

TEST_F(SuperSpaceGrabTest, GrabHoldsWithCapsLockOn) {
  std::vector<Edge> edges;
  SuperSpaceGrab grab(*connection_, [&](Edge e) { edges.push_back(e); });
  ASSERT_EQ(grab.grab(), 0);
  ASSERT_TRUE(input().tap(XK_Caps_Lock));
  ASSERT_TRUE(capsLocked());
  ASSERT_TRUE(input().tapWith({XK_Super_L}, XK_space));
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return edges.size() >= 2; }));
  EXPECT_EQ(edges, (std::vector<Edge>{Edge::pressed, Edge::released}));
  // Off again for the tests that follow.
  ASSERT_TRUE(input().tap(XK_Caps_Lock));
  EXPECT_FALSE(capsLocked());
}

TEST_F(SuperSpaceGrabTest, KeyStateComesFromTheServer) {
  SuperSpaceGrab grab(*connection_, [](Edge) {});
  ASSERT_EQ(grab.grab(), 0);
  EXPECT_FALSE(grab.superHeld());
  EXPECT_FALSE(grab.spaceDown());

  // Each key has reached the server when the call returns.
  ASSERT_TRUE(input().press(XK_Super_L));
  EXPECT_TRUE(grab.superHeld());
  EXPECT_FALSE(grab.spaceDown());

  ASSERT_TRUE(input().press(XK_space));
  EXPECT_TRUE(grab.spaceDown());

  ASSERT_TRUE(input().release(XK_Super_L));
  EXPECT_FALSE(grab.superHeld());
  EXPECT_TRUE(grab.spaceDown());

  ASSERT_TRUE(input().release(XK_space));
  EXPECT_FALSE(grab.spaceDown());
}

TEST_F(SuperSpaceGrabTest, AHeldSpaceIsOnePress) {
  std::vector<Edge> edges;
  SuperSpaceGrab grab(*connection_, [&](Edge e) { edges.push_back(e); });
  ASSERT_EQ(grab.grab(), 0);
  // Held until the server's auto-repeat (660 ms delay, 40 ms rate) has
  // repeated the press; a release among the repeats is the fault the loop
  // below looks for.
  ASSERT_TRUE(input().press(XK_Super_L));
  ASSERT_TRUE(input().press(XK_space));
  bool repeated = dispatchUntil(
      *connection_, [&] { return std::count(edges.begin(), edges.end(), Edge::pressed) >= 2; });
  ASSERT_TRUE(input().release(XK_space));
  ASSERT_TRUE(input().release(XK_Super_L));
  ASSERT_TRUE(repeated) << "the held Space did not repeat";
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
  ASSERT_TRUE(input().tapWith({XK_Super_L}, XK_space));
  EXPECT_TRUE(noEdgesArrived(edges));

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
}  // namespace vexilo::platform::x11
