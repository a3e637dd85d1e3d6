/*
 * Checks a virtual clock that runs queued blocks, delayed blocks and repeating timers only when
 * the test drives it through runUntilIdle, advance or runOne.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing/VirtualClock.h"

namespace vexilo::platform::testing {
namespace {

using ::testing::ElementsAre;

// The logic's tests lean on this ordering; a clock that ran work out of time
// order would let ordering faults pass.
TEST(VirtualClockTest, RunsBlocksAndTimerFiringsInTimeOrder) {
  VirtualClock clock;
  std::vector<std::string> ran;
  auto at = [&](const std::string& what) {
    // Stamps each run with the clock's time in hundredths, so a run at 0.04 is recorded as "@4".
    ran.push_back(what + "@" + std::to_string(static_cast<int>(std::lround(clock.now() * 100))));
  };
  clock.asyncAfter(0.05, [&] { at("later"); });
  auto timer = clock.scheduledRepeatingTimer(0.02, 0, [&] { at("tick"); });
  clock.async([&] {
    at("now");
    clock.async([&] { at("queued-by-now"); });
  });

  clock.runUntilIdle();
  // Only work due at time 0 runs here, including a block queued by a running block; the timer and
  // the delayed block wait.
  EXPECT_THAT(ran, ElementsAre("now@0", "queued-by-now@0"));

  clock.advance(0.06);
  // Across 0.06 the 0.02 timer fires at 2, 4 and 6, and the 0.05 block falls between the ticks at
  // 4 and 6.
  EXPECT_THAT(ran,
              ElementsAre("now@0", "queued-by-now@0", "tick@2", "tick@4", "later@5", "tick@6"));
  EXPECT_DOUBLE_EQ(clock.now(), 0.06);

  timer->invalidate();
  // A second invalidate must do no harm, and nothing fires after it.
  timer->invalidate();
  clock.advance(1);
  EXPECT_EQ(ran.size(), 6u);
  EXPECT_EQ(clock.liveTimers(), 0u);
}

TEST(VirtualClockTest, TimerMayInvalidateItselfFromItsAction) {
  VirtualClock clock;
  int fired = 0;
  std::shared_ptr<Timer> timer;
  timer = clock.scheduledRepeatingTimer(0.06, 0, [&] {
    if (++fired == 3) {
      timer->invalidate();
    }
  });
  clock.advance(1);
  EXPECT_EQ(fired, 3);
}

TEST(VirtualClockTest, RunOneRunsOnlyTheNextDueBlock) {
  VirtualClock clock;
  int ran = 0;
  clock.async([&] { ++ran; });
  clock.async([&] { ++ran; });
  clock.asyncAfter(1, [&] { ++ran; });
  EXPECT_TRUE(clock.runOne());
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(clock.runOne());
  EXPECT_FALSE(clock.runOne()) << "the delayed block is not due";
  EXPECT_EQ(clock.pendingBlocks(), 1u);
}

}  // namespace
}  // namespace vexilo::platform::testing
