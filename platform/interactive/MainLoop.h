// The main loop: blocks queued on the main thread, delayed blocks, repeating
// timers, and the background queue of utility work.
#pragma once

#include <functional>
#include <memory>

namespace vexilo::platform {

class Timer {
 public:
  virtual ~Timer() = default;
  // Stops the timer for good; its action never runs again. Idempotent.
  virtual void invalidate() = 0;
};

class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Runs `block` on the main thread after the current work returns; blocks
  // run in the order queued. May be called from any thread.
  virtual void async(std::function<void()> block) = 0;
  // Runs `block` on the main thread `seconds` from now. Any thread.
  virtual void asyncAfter(double seconds, std::function<void()> block) = 0;
  // A repeating timer on the main thread, firing every `interval` seconds,
  // also while a menu is open. It keeps firing until invalidated, whether or
  // not the caller keeps the handle. `tolerance` is how late a firing may be
  // (lets the system bundle wake-ups); 0 for none.
  virtual std::shared_ptr<Timer> scheduledRepeatingTimer(double interval, double tolerance,
                                                         std::function<void()> action) = 0;
  // Runs `block` on a background thread of the utility class; results go back
  // through async. Any thread.
  virtual void utilityAsync(std::function<void()> block) = 0;
  // Seconds on a clock that only moves forward; only differences mean
  // anything.
  virtual double now() const = 0;
};

}  // namespace vexilo::platform
