// The main loop over Qt's event loop: queued and delayed blocks, repeating
// timers, and one utility worker thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/interactive/MainLoop.h"

namespace vexilo::platform::qt {

class QtMainLoop final : public MainLoop {
 public:
  QtMainLoop();
  ~QtMainLoop() override;

  void async(std::function<void()> block) override;
  void asyncAfter(double seconds, std::function<void()> block) override;
  std::shared_ptr<Timer> scheduledRepeatingTimer(double interval, double tolerance,
                                                 std::function<void()> action) override;
  void utilityAsync(std::function<void()> block) override;
  double now() const override;

  // The timers that run now (for the idle measurements and tests).
  std::size_t activeTimerCount() const { return timers_.size(); }

  // Seconds on the wall clock. A timer that may be late (a tolerance) and
  // whose interval is longer than its tolerance counts its interval on this
  // clock rather than the system's awake time: a daily check stays daily on
  // a laptop that sleeps every night, and runs within the tolerance of its
  // time after a resume or a clock change. Tests give a clock of their own
  // before making such a timer.
  using WallClock = std::function<double()>;
  void setWallClock(WallClock clock) { wallClock_ = std::move(clock); }

 private:
  class QtTimer;
  void forget(QtTimer* timer);
  void workerLoop();

  class Blocks;
  // The queue of blocks for the main thread; it is the object of the Qt
  // timers too, and lives on the main thread.
  std::unique_ptr<Blocks> blocks_;
  std::set<std::shared_ptr<QtTimer>> timers_;
  WallClock wallClock_;

  std::mutex workMutex_;
  std::condition_variable workReady_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vexilo::platform::qt
