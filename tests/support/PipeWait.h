// Whether a reader waited at a named pipe for a writer to come, as the
// kernel tells it (the reading task's wait channel is "wait_for_partner"),
// not as any timing suggests. A reader found waiting is released by a writer
// that opens the pipe and closes it at once, so a test of a reader that
// should not have waited fails rather than hangs.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace vexilo::test {

// Until `finished()` answers true or the task at `task` (a /proc directory
// of a thread or a process) waits for a writer: true in the second case,
// once the writer has come and gone.
inline bool waitedForAWriter(const std::string& task, const std::filesystem::path& pipe,
                             const std::function<bool()>& finished) {
  for (;;) {
    if (finished()) {
      return false;
    }
    std::string channel;
    std::ifstream(task + "/wchan") >> channel;
    if (channel == "wait_for_partner") {
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        ::close(writer);
      }
      return true;
    }
    std::this_thread::yield();
  }
}

// Runs `read` on a thread of its own; whether it waited at `pipe`.
inline bool readerWaited(const std::filesystem::path& pipe, const std::function<void()>& read) {
  std::atomic<pid_t> thread{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    thread = static_cast<pid_t>(::syscall(SYS_gettid));
    read();
    done = true;
  });
  while (thread == 0) {
    std::this_thread::yield();
  }
  const bool waited = waitedForAWriter("/proc/self/task/" + std::to_string(thread.load()), pipe,
                                       [&] { return done.load(); });
  reader.join();
  return waited;
}

// Runs `write` on a thread of its own; whether it waited at `pipe` for a
// reader to come. A writer found waiting is released by a reader that stays
// open until `write` has finished, so that what it then writes is taken
// rather than ending the test with SIGPIPE.
inline bool writerWaited(const std::filesystem::path& pipe, const std::function<void()>& write) {
  std::atomic<pid_t> thread{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    thread = static_cast<pid_t>(::syscall(SYS_gettid));
    write();
    done = true;
  });
  while (thread == 0) {
    std::this_thread::yield();
  }
  const std::string task = "/proc/self/task/" + std::to_string(thread.load());
  int reader = -1;
  bool waited = false;
  while (!done) {
    std::string channel;
    std::ifstream(task + "/wchan") >> channel;
    if (channel == "wait_for_partner") {
      reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      waited = true;
      break;
    }
    std::this_thread::yield();
  }
  writer.join();
  if (reader >= 0) {
    ::close(reader);
  }
  return waited;
}

// Waits for the child process `child` to end; whether it waited at `pipe`
// meanwhile. `status` is its wait status.
inline bool childWaited(pid_t child, const std::filesystem::path& pipe, int& status) {
  bool reaped = false;
  const bool waited = waitedForAWriter("/proc/" + std::to_string(child), pipe, [&] {
    reaped = ::waitpid(child, &status, WNOHANG) == child;
    return reaped;
  });
  if (!reaped) {
    ::waitpid(child, &status, 0);
  }
  return waited;
}

}  // namespace vexilo::test
