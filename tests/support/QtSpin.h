// Waiting for a condition while the toolkit's event loop runs: what a test
// waits for arrives as events (bus signals, a settings backend's news).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>

namespace vexilo::test {

// Runs the event loop until `done` holds or `limit` passes; woken at least
// every 10 ms to look at the condition again. The limit only bounds a
// failing test.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (elapsed.elapsed() > limit.count()) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace vexilo::test
