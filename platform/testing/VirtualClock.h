// A main loop on virtual time: queued blocks, delayed blocks and repeating
// timers run in time order when a test advances the clock, without sleeping.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/interactive/MainLoop.h"

namespace vexilo::platform::testing {

class VirtualClock : public MainLoop {
 public:
  VirtualClock();
  ~VirtualClock() override;

  void async(std::function<void()> block) override;
  void asyncAfter(double seconds, std::function<void()> block) override;
  std::shared_ptr<Timer> scheduledRepeatingTimer(double interval, double tolerance,
                                                 std::function<void()> action) override;
  void utilityAsync(std::function<void()> block) override;

  // Seconds since the clock was made.
  double now() const override;
  // Runs, in time order, every block and timer firing due up to now +
  // `seconds` (work queued meanwhile included), and leaves the clock there.
  // Ties run in the order they were scheduled.
  void advance(double seconds);
  // advance(0): runs what is due now, including blocks those queue.
  void runUntilIdle();
  // Runs only the next due-now main block, if any; true when one ran.
  bool runOne();
  // Runs the queued background blocks (on the calling thread) until none is left.
  void runBackgroundWork();

  // Main blocks waiting (due now or later).
  std::size_t pendingBlocks() const;
  // Timers scheduled and not invalidated.
  std::size_t liveTimers() const;
  // Intervals of the live timers, in the order they were scheduled.
  std::vector<double> liveTimerIntervals() const;
  // Their tolerances, in the same order.
  std::vector<double> liveTimerTolerances() const;

 private:
  struct Entry;
  struct TimerState;
  class VirtualTimer;

  using Nanoseconds = std::int64_t;
  static Nanoseconds toNanoseconds(double seconds);
  // Runs the earliest work due at or before `limit`; false when there is none.
  bool runNextDue(Nanoseconds limit);
  void prune();

  Nanoseconds now_ = 0;
  std::uint64_t sequence_ = 0;
  std::vector<Entry> blocks_;
  std::vector<std::shared_ptr<TimerState>> timers_;
  std::deque<std::function<void()>> background_;
};

}  // namespace vexilo::platform::testing
