// A named pipe with a writer waiting on it: the writer's open completes only
// when some reader opens the pipe, then it writes `bytes` and closes. A
// reader that waits for a writer therefore gets the bytes and an end of file
// (so a test of a reader that should have refused the pipe fails instead of
// hanging); one that refuses the pipe leaves the writer to the destructor,
// which lets it finish. No step depends on timing.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace vexilo::test {

class PipeFeeder {
 public:
  PipeFeeder(const std::filesystem::path& path, std::string bytes) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << path;
      return;
    }
    writer_ = std::thread([path, bytes = std::move(bytes)] {
      // A reader that has already closed the pipe makes the write fail with
      // EPIPE; the signal it would also raise is kept from the process.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        return;
      }
      [[maybe_unused]] ssize_t written = ::write(fd, bytes.data(), bytes.size());
      ::close(fd);
    });
  }
  ~PipeFeeder() {
    if (!writer_.joinable()) {
      return;
    }
    // A reader held open until the writer is done: its open returns whether
    // it was already waiting or not yet started, and its write finds room.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (reader >= 0) {
      ::close(reader);
    }
  }
  PipeFeeder(const PipeFeeder&) = delete;
  PipeFeeder& operator=(const PipeFeeder&) = delete;

 private:
  std::filesystem::path path_;
  std::thread writer_;
};

}  // namespace vexilo::test
