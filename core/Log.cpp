#include "core/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "core/ProgramValues.h"
#include "core/UniqueFd.h"

namespace vexilo {

namespace {

// One lock covers the lazy open and the write, so two threads never both open
// the file and lines never interleave.
std::atomic<LogSink> gSink{nullptr};

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// The log as it is found at its name: only a regular file is written to.
// No link is followed (a link there would make us append to whatever it
// leads to) and the open never waits (a pipe at the name would hold the
// first line, and with it the program, until a reader came). Anything else
// at the name means no log, as an unwritable folder does.
UniqueFd openRegularLog() {
  UniqueFd fd(
      ::open(logFilePath.c_str(),
             O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {};
  }
  return fd;
}

void openLogLocked() {
  std::error_code ec;
  std::filesystem::create_directories(logDirectory, ec);
  UniqueFd fd = openRegularLog();
  struct stat opened {};
  if (fd && ::fstat(fd.get(), &opened) == 0 && opened.st_size > logSizeLimitAtOpen) {
    // The size is that of the file we opened; the name is removed only while
    // it still leads to that file, and a fresh one is begun in its place.
    struct stat named {};
    if (::lstat(logFilePath.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      ::unlink(logFilePath.c_str());
    }
    fd = openRegularLog();
  }
  logFD = std::move(fd);
}

}  // namespace

void logLine(std::string_view message) {
  if (LogSink sink = gSink.load()) {
    sink(message);
    return;
  }
  std::string line;
  line.reserve(message.size() + 40);
  line += '[';
  line += logStampFormatter.string(std::time(nullptr));
  line += "] [";
  line += std::to_string(::getpid());
  line += "] ";
  line += message;
  line += '\n';

  std::lock_guard lock(logMutex());
  if (!logFD) {
    openLogLocked();
    if (!logFD) {
      return;
    }
  }
  // One write per line on an append-mode descriptor; a short write is not retried.
  [[maybe_unused]] ssize_t written = ::write(logFD.get(), line.data(), line.size());
}

void setLogSink(LogSink sink) {
  gSink.store(sink);
}

void closeLog() {
  std::lock_guard lock(logMutex());
  logFD.reset();
}

}  // namespace vexilo
