/*
 * A main loop on virtual time for tests. One-shot blocks and repeating timers wait with a due time
 * in whole nanoseconds and a sequence number. advance runs them in due order and moves the clock
 * to each one's due time; at equal times, whichever was queued earlier runs first. Timers share
 * their state with the handles they return, so invalidating a handle keeps the timer from firing
 * again. Background blocks wait in a separate first-in, first-out queue and run only in
 * runBackgroundWork.
 */
#include "platform/testing/VirtualClock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vexilo::platform::testing {

struct VirtualClock::Entry {
  Nanoseconds due;
  // Blocks and timers take their numbers from one counter, so at equal due times they run in the
  // order they were queued.
  std::uint64_t sequence;
  std::function<void()> block;
};

struct VirtualClock::TimerState {
  Nanoseconds interval;
  // The interval in seconds, as given, kept for liveTimerIntervals.
  double intervalSeconds;
  double toleranceSeconds;
  Nanoseconds nextFire;
  std::uint64_t sequence;
  std::function<void()> action;
  bool valid = true;
};

class VirtualClock::VirtualTimer : public Timer {
 public:
  explicit VirtualTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  void invalidate() override {
    state_->valid = false;
    // Drop the action at once, as a real run loop releases the timer's block.
    state_->action = nullptr;
  }

 private:
  std::shared_ptr<TimerState> state_;
};

VirtualClock::VirtualClock() = default;
VirtualClock::~VirtualClock() = default;

VirtualClock::Nanoseconds VirtualClock::toNanoseconds(double seconds) {
  // Rounds to the nearest nanosecond: 0.1 s gives 100000000.
  return static_cast<Nanoseconds>(std::llround(seconds * 1e9));
}

void VirtualClock::async(std::function<void()> block) {
  // The block is due now but runs only when the clock is run, never inside this call.
  blocks_.push_back({now_, sequence_++, std::move(block)});
}

void VirtualClock::asyncAfter(double seconds, std::function<void()> block) {
  // A negative delay is clamped to zero, so the block is due now.
  blocks_.push_back(
      {now_ + std::max<Nanoseconds>(0, toNanoseconds(seconds)), sequence_++, std::move(block)});
}

std::shared_ptr<Timer> VirtualClock::scheduledRepeatingTimer(double interval, double tolerance,
                                                             std::function<void()> action) {
  // Virtual time fires exactly on time; the tolerance is only recorded.
  Nanoseconds step = toNanoseconds(interval);
  if (step <= 0) {
    // A zero interval would fire forever within one instant.
    throw std::invalid_argument("repeating timer needs a positive interval");
  }
  auto state = std::make_shared<TimerState>();
  state->interval = step;
  state->intervalSeconds = interval;
  state->toleranceSeconds = tolerance;
  // The first fire is one interval after now: at 2 s with a 0.5 s interval, the timer fires at 2.5
  // s, 3.0 s, and so on.
  state->nextFire = now_ + step;
  state->sequence = sequence_++;
  state->action = std::move(action);
  timers_.push_back(state);
  return std::make_shared<VirtualTimer>(state);
}

void VirtualClock::utilityAsync(std::function<void()> block) {
  background_.push_back(std::move(block));
}

double VirtualClock::now() const {
  return static_cast<double>(now_) / 1e9;
}

void VirtualClock::prune() {
  // Invalidated timers stay in the list until the next run; liveTimers therefore counts only valid
  // ones.
  std::erase_if(timers_, [](const auto& t) { return !t->valid; });
}

bool VirtualClock::runNextDue(Nanoseconds limit) {
  prune();
  auto block = std::min_element(blocks_.begin(), blocks_.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
  });
  auto timer = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
    return a->nextFire != b->nextFire ? a->nextFire < b->nextFire : a->sequence < b->sequence;
  });
  bool blockDue = block != blocks_.end() && block->due <= limit;
  bool timerDue = timer != timers_.end() && (*timer)->nextFire <= limit;
  if (!blockDue && !timerDue) {
    return false;
  }
  // The timer wins only if it is strictly earlier than the block, or due at the same instant with
  // the older sequence number.
  bool takeTimer =
      timerDue && (!blockDue || (*timer)->nextFire < block->due ||
                   ((*timer)->nextFire == block->due && (*timer)->sequence < block->sequence));
  if (takeTimer) {
    std::shared_ptr<TimerState> state = *timer;
    now_ = state->nextFire;
    // Rescheduled before the action runs; the new sequence number puts the timer behind anything
    // already queued for its next fire time.
    state->nextFire += state->interval;
    state->sequence = sequence_++;
    // Copy: the action may invalidate its own timer.
    auto action = state->action;
    if (action) {
      action();
    }
    return true;
  }
  now_ = std::max(now_, block->due);
  // The block is moved out and erased before it runs, so work it queues cannot disturb this
  // iterator.
  auto work = std::move(block->block);
  blocks_.erase(block);
  work();
  return true;
}

void VirtualClock::advance(double seconds) {
  // A negative advance is treated as zero.
  Nanoseconds limit = now_ + std::max<Nanoseconds>(0, toNanoseconds(seconds));
  // A bound far above any test's needs, so that a block that requeues itself
  // for ever fails the test instead of hanging it.
  for (int steps = 0; runNextDue(limit); ++steps) {
    if (steps > 10'000'000) {
      throw std::runtime_error("virtual clock: work never settles");
    }
  }
  // The clock ends at the limit even when nothing ran. From 0, advance(1) with a 0.3 s timer fires
  // at 0.3, 0.6 and 0.9 s and ends at 1 s.
  now_ = limit;
}

void VirtualClock::runUntilIdle() {
  // Runs everything due now, including blocks queued now by that work, but nothing due later.
  advance(0);
}

bool VirtualClock::runOne() {
  // Looks only at blocks, never at timers, and never moves the clock.
  auto block = std::min_element(blocks_.begin(), blocks_.end(), [](const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
  });
  if (block == blocks_.end() || block->due > now_) {
    return false;
  }
  auto work = std::move(block->block);
  blocks_.erase(block);
  work();
  return true;
}

void VirtualClock::runBackgroundWork() {
  // Work queued by background work also runs before this returns, in the order it was queued.
  while (!background_.empty()) {
    auto work = std::move(background_.front());
    background_.pop_front();
    work();
  }
}

std::size_t VirtualClock::pendingBlocks() const {
  return blocks_.size();
}

std::size_t VirtualClock::liveTimers() const {
  return static_cast<std::size_t>(
      std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return t->valid; }));
}

std::vector<double> VirtualClock::liveTimerIntervals() const {
  std::vector<double> intervals;
  for (const auto& t : timers_) {
    if (t->valid) {
      intervals.push_back(t->intervalSeconds);
    }
  }
  return intervals;
}

std::vector<double> VirtualClock::liveTimerTolerances() const {
  std::vector<double> tolerances;
  for (const auto& t : timers_) {
    if (t->valid) {
      tolerances.push_back(t->toleranceSeconds);
    }
  }
  return tolerances;
}

}  // namespace vexilo::platform::testing
