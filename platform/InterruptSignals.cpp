#include "platform/InterruptSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vexilo::platform {

namespace {

sigset_t interruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Ends the process by `signal` with its default action, from a thread in
// which it is blocked like everywhere else: unblocked here only, it is
// delivered here at once.
[[noreturn]] void endBy(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signal);
  // Not reached while the default action terminates; the shell's status
  // for a death by this signal all the same.
  ::_exit(128 + signal);
}

}  // namespace

InterruptSignals::InterruptSignals(std::function<void(int)> beforeEnd)
    : beforeEnd_(std::move(beforeEnd)) {
  const sigset_t set = interruptSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
  stop_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!signals_ || !stop_) {
    // Without a way to watch them the signals keep their usual effect.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  watcher_ = std::thread([this] { watch(); });
}

InterruptSignals::~InterruptSignals() {
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stop_.get(), &one, sizeof one);
    watcher_.join();
  }
  // A signal that came meanwhile is still pending and takes effect here.
  const sigset_t set = interruptSet();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InterruptSignals::watch() {
  for (;;) {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    signalfd_siginfo info{};
    ssize_t got = ::read(signals_.get(), &info, sizeof info);
    if (got != static_cast<ssize_t>(sizeof info)) {
      continue;
    }
    const int signal = static_cast<int>(info.ssi_signo);
    if (beforeEnd_) {
      beforeEnd_(signal);
    }
    endBy(signal);
  }
}

}  // namespace vexilo::platform
