// What the feed request and the image download share about a transfer: the
// first reason it failed, and its one completion, which wakes the thread
// that waits for it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "platform/https/Session.h"

namespace vexilo {

class TransferDelegate : public platform::https::Delegate {
 public:
  // The transfer's own error counts only when no callback failed before it:
  // the cancellation that a refusal causes arrives here as an error, and is
  // not the reason. With nothing failed, finishLocked has the last word;
  // then the waiting thread is woken, once.
  void didComplete(const std::optional<platform::https::TransportError>& error) override;

  // Blocks until the completion or at most `timeout`; true when it came.
  bool waitForCompletion(std::chrono::milliseconds timeout);

 protected:
  // Keeps the first reason; later ones are consequences of it. Needs `lock`.
  void recordFailureLocked(std::string_view message);
  void recordFailure(std::string_view message);
  // Runs under `lock` as the transfer completes with no failure recorded;
  // may record one.
  virtual void finishLocked() {}

  // Guards `failure` and whatever a subclass shares between its callbacks
  // and the waiting thread.
  std::mutex lock;
  std::optional<std::string> failure;

 private:
  std::counting_semaphore<> done{0};
};

}  // namespace vexilo
