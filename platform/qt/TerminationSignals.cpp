#include "platform/qt/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace vexilo::platform::qt {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// How long the event loop has to end the process once a signal asked it
// to. A loop stuck in the toolkit (an X server that stopped answering, a
// reply libxcb waits for in vain) never comes back to the pipe; the signal
// must end the process all the same.
constexpr unsigned kGraceSeconds = 5;

// Only async-signal-safe work in the handlers: one write to a non-blocking
// pipe, an alarm, and at its end the signal again with its default action.
volatile sig_atomic_t gWriteEnd = -1;
volatile sig_atomic_t gSignalTaken = 0;

void onGraceOver(int) {
  const int signal = gSignalTaken;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void onTerminationSignal(int signal) {
  int saved = errno;
  int fd = gWriteEnd;
  if (fd >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(fd, &byte, 1);
  }
  if (gSignalTaken == 0) {
    gSignalTaken = signal;
    struct sigaction action {};
    action.sa_handler = onGraceOver;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(kGraceSeconds);
  }
  errno = saved;
}

std::atomic<std::function<void()>*> gBeforeExit{nullptr};

void runBeforeExit() {
  if (std::function<void()>* beforeExit = gBeforeExit.exchange(nullptr)) {
    (*beforeExit)();
  }
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal)
    : onSignal_(std::move(onSignal)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  readEnd_.reset(fds[0]);
  gWriteEnd = fds[1];  // lives for the process: a late signal must find it open
  notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    char buffer[16];
    while (::read(readEnd_.get(), buffer, sizeof buffer) > 0) {
    }
    if (onSignal_) {
      onSignal_();
    }
  });
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // A second signal of the same kind ends the process at once.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int signal : kTerminationSignals) {
    ::sigaction(signal, &action, nullptr);
  }
}

TerminationSignals::~TerminationSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kTerminationSignals) {
    ::sigaction(signal, &action, nullptr);
  }
}

ExitHook::ExitHook(std::function<void()> beforeExit) : beforeExit_(std::move(beforeExit)) {
  // atexit has no way back, so one registration serves every hook.
  static const bool registered = std::atexit(runBeforeExit) == 0;
  if (registered) {
    gBeforeExit = &beforeExit_;
  }
}

ExitHook::~ExitHook() {
  std::function<void()>* mine = &beforeExit_;
  gBeforeExit.compare_exchange_strong(mine, nullptr);
}

}  // namespace vexilo::platform::qt
