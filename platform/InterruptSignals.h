// SIGINT, SIGTERM and SIGHUP for a one-shot mode that must tidy up before it
// goes: the signals are taken off the process's normal delivery and handled
// on a thread of their own, where ordinary code may run (take locks, remove
// files), and then the process ends by the very signal that came, as it
// would have without us.
#pragma once

#include <functional>
#include <thread>

#include "core/UniqueFd.h"

namespace vexilo::platform {

class InterruptSignals {
 public:
  // Blocks the three signals in the calling thread, and so in every thread
  // it starts afterwards: make it before any other thread exists. When one
  // comes, `beforeEnd` runs on the watching thread with the signal's number;
  // then the process is ended by that signal. A signal the process ignores
  // (nohup's SIGHUP) stays ignored.
  explicit InterruptSignals(std::function<void(int signal)> beforeEnd);
  // Stops watching and unblocks the signals again in the calling thread.
  ~InterruptSignals();
  InterruptSignals(const InterruptSignals&) = delete;
  InterruptSignals& operator=(const InterruptSignals&) = delete;

 private:
  void watch();

  std::function<void(int)> beforeEnd_;
  UniqueFd signals_;
  UniqueFd stop_;
  std::thread watcher_;
};

}  // namespace vexilo::platform
