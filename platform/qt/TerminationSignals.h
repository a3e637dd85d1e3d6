// SIGTERM, SIGINT and SIGHUP (the terminal or session that started us is
// gone) end the event loop normally, so that the indicator's termination
// sequence runs: the handler only writes a byte into a pipe that the loop
// watches.
#pragma once

#include <functional>
#include <memory>

#include "core/UniqueFd.h"

class QSocketNotifier;

namespace vexilo::platform::qt {

class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void()> onSignal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  UniqueFd readEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> onSignal_;
};

// The toolkit ends the process with exit() from inside the event loop when
// its own connection to the X server breaks, so the loop never returns to
// the caller's termination sequence. While an ExitHook lives, an exit()
// runs `beforeExit` first, once; the hook runs before the static objects
// made before it are destroyed.
class ExitHook {
 public:
  explicit ExitHook(std::function<void()> beforeExit);
  ~ExitHook();
  ExitHook(const ExitHook&) = delete;
  ExitHook& operator=(const ExitHook&) = delete;

 private:
  std::function<void()> beforeExit_;
};

}  // namespace vexilo::platform::qt
