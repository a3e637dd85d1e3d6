/*
 * Turns SIGTERM and SIGINT into a call of the owner's callback on the Qt event loop. The handler
 * writes one byte into a self-pipe, and a QSocketNotifier on its read end wakes the loop. The
 * destructor puts both signals back to their default action.
 */
#include "platform/desktop/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace vexilo::platform::desktop {

namespace {

// Only async-signal-safe work in the handler: one write to a non-blocking pipe.
volatile sig_atomic_t gWriteEnd = -1;

void onTerminationSignal(int) {
  // Saved and restored so the interrupted code never sees errno changed by the write.
  int saved = errno;
  int fd = gWriteEnd;
  if (fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)) {
  int fds[2];
  // Without a pipe no handler is installed, so both signals keep their default action.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  readEnd_.reset(fds[0]);
  gWriteEnd = fds[1];  // lives for the process: a late signal must find it open
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    char buffer[16];
    // Drained to empty, so signals that pile up before the loop wakes give one callback.
    while (::read(readEnd_.get(), buffer, sizeof buffer) > 0) {
    }
    if (onSignal_) {
      onSignal_();
    }
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace vexilo::platform::desktop
