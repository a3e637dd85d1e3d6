/*
 * Keeps the first failure of a transfer under lock and signals its completion through a semaphore.
 * didComplete lets finishLocked run only when nothing has failed, and waitForCompletion takes that
 * signal with a timeout.
 */
#include "update/check/TransferDelegate.h"

namespace vexilo {

void TransferDelegate::didComplete(const std::optional<platform::https::TransportError>& error) {
  {
    std::lock_guard guard(lock);
    if (!failure && error) {
      recordFailureLocked(error->description);
    }
    if (!failure) {
      finishLocked();
    }
  }
  done.release();
}

bool TransferDelegate::waitForCompletion(std::chrono::milliseconds timeout) {
  return done.try_acquire_for(timeout);
}

void TransferDelegate::recordFailureLocked(std::string_view message) {
  if (!failure) {
    failure = std::string(message);
  }
}

void TransferDelegate::recordFailure(std::string_view message) {
  std::lock_guard guard(lock);
  recordFailureLocked(message);
}

}  // namespace vexilo
