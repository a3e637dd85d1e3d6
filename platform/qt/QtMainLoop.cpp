#include "platform/qt/QtMainLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>

namespace vexilo::platform::qt {

namespace {

int milliseconds(double seconds) {
  if (!(seconds > 0)) {
    return 0;
  }
  double ms = std::ceil(seconds * 1000.0);
  return ms > 2'000'000'000.0 ? 2'000'000'000 : static_cast<int>(ms);
}

}  // namespace

// Blocks queued from any thread, run in order on the thread this object
// lives on. The blocks wait in our own queue, under our own lock, and each
// one posts a wake-up event that runs the oldest: a functor handed to Qt's
// queued invocation instead would be freed by whichever thread drops it
// last, with the hand-off inside Qt. One event per block keeps Qt's order,
// nested event loops (an open menu) included.
class QtMainLoop::Blocks final : public QObject {
 public:
  void add(std::function<void()> block) {
    // Made before the lock is taken, so that the main thread, which frees
    // it after taking the lock, is seen to come after its making.
    auto wakeUp = std::make_unique<QEvent>(wakeUpType());
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(block));
    }
    QCoreApplication::postEvent(this, wakeUp.release());
  }

  bool event(QEvent* event) override {
    // The lock comes first: a wake-up may have been made on another thread.
    std::unique_lock lock(mutex_);
    if (event->type() != wakeUpType()) {
      lock.unlock();
      return QObject::event(event);
    }
    if (queued_.empty()) {
      return true;
    }
    std::function<void()> block = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    block();
    return true;
  }

 private:
  static QEvent::Type wakeUpType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queued_;
};

class QtMainLoop::QtTimer final : public Timer {
 public:
  QtTimer(QtMainLoop& loop, double interval, double tolerance, std::function<void()> action)
      : loop_(&loop), action_(std::move(action)) {
    // A long timer that may be late looks at the wall clock once per
    // tolerance and fires when its time has come there (see setWallClock).
    if (tolerance > 0 && interval > tolerance) {
      wallClock_ = loop.wallClock_ ? loop.wallClock_ : [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
      };
      interval_ = interval;
      due_ = wallClock_() + interval;
    }
    timer_.setInterval(milliseconds(wallClock_ ? tolerance : interval));
    // Coarse timers let the system fold our wake-ups into others' while the
    // caller allows lateness; the short animation and key polls stay precise.
    timer_.setTimerType(tolerance > 0 ? Qt::VeryCoarseTimer : Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (wallClock_ && !dueOnTheWallClock()) {
        return;
      }
      // The action may invalidate this very timer; keep it alive meanwhile.
      std::function<void()> action = action_;
      if (action) {
        action();
      }
    });
    timer_.start();
  }

  void invalidate() override {
    timer_.stop();
    action_ = nullptr;
    if (loop_ != nullptr) {
      QtMainLoop* loop = loop_;
      loop_ = nullptr;
      loop->forget(this);
    }
  }

 private:
  // Whether the interval has passed on the wall clock; if so, the next one
  // starts now. A clock set back by more than an interval starts it afresh,
  // so the timer never waits much longer than one interval.
  bool dueOnTheWallClock() {
    const double now = wallClock_();
    if (due_ - now > interval_) {
      due_ = now + interval_;
      return false;
    }
    if (now < due_) {
      return false;
    }
    due_ = now + interval_;
    return true;
  }

  QtMainLoop* loop_;
  std::function<void()> action_;
  QTimer timer_;
  WallClock wallClock_;
  double interval_ = 0;
  double due_ = 0;
};

QtMainLoop::QtMainLoop() : blocks_(std::make_unique<Blocks>()) {}

QtMainLoop::~QtMainLoop() {
  {
    std::lock_guard lock(workMutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  if (worker_.joinable()) {
    worker_.join();
  }
}

void QtMainLoop::async(std::function<void()> block) {
  blocks_->add(std::move(block));
}

void QtMainLoop::asyncAfter(double seconds, std::function<void()> block) {
  int ms = milliseconds(seconds);
  if (QThread::currentThread() != blocks_->thread()) {
    // Qt timers belong to the thread that starts them.
    async([this, ms, block = std::move(block)] {
      QTimer::singleShot(ms, Qt::PreciseTimer, blocks_.get(), block);
    });
    return;
  }
  QTimer::singleShot(ms, Qt::PreciseTimer, blocks_.get(), std::move(block));
}

std::shared_ptr<Timer> QtMainLoop::scheduledRepeatingTimer(double interval, double tolerance,
                                                           std::function<void()> action) {
  auto timer = std::make_shared<QtTimer>(*this, interval, tolerance, std::move(action));
  timers_.insert(timer);
  return timer;
}

void QtMainLoop::forget(QtTimer* timer) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->get() == timer) {
      // Dropped from the main loop's next turn, not from inside the timer's
      // own invalidate, which may run inside its action.
      std::shared_ptr<QtTimer> keep = *it;
      timers_.erase(it);
      async([keep] {});
      return;
    }
  }
}

double QtMainLoop::now() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void QtMainLoop::utilityAsync(std::function<void()> block) {
  std::lock_guard lock(workMutex_);
  if (stopping_) {
    return;
  }
  work_.push_back(std::move(block));
  // Started on first use: an indicator that never checks for updates has
  // no extra thread.
  if (!worker_.joinable()) {
    worker_ = std::thread([this] { workerLoop(); });
  }
  workReady_.notify_one();
}

void QtMainLoop::workerLoop() {
  while (true) {
    std::function<void()> block;
    {
      std::unique_lock lock(workMutex_);
      workReady_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (stopping_) {
        return;
      }
      block = std::move(work_.front());
      work_.pop_front();
    }
    block();
  }
}

}  // namespace vexilo::platform::qt
