// SIGTERM and SIGINT end the event loop normally, so that the indicator's
// termination sequence runs: the handler only writes a byte into a pipe
// that the loop watches.
#pragma once

#include <functional>
#include <memory>

#include "platform/UniqueFd.h"

class QSocketNotifier;

namespace vexilo::platform::desktop {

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

}  // namespace vexilo::platform::desktop
