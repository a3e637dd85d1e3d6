#include "app/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "app/Module.h"
#include "platform/ProcessInfo.h"

namespace vexilo {

namespace {

// One lock covers the lazy open and the write, so two threads never both open
// the file and lines never interleave.
std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

void openLogLocked() {
  std::error_code ec;
  std::filesystem::create_directories(logDirectory, ec);
  struct stat st {};
  if (::lstat(logFilePath.c_str(), &st) == 0 && st.st_size > logSizeLimitAtOpen) {
    ::unlink(logFilePath.c_str());
  }
  logFD.reset(::open(logFilePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

}  // namespace

void logLine(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 40);
  line += '[';
  line += logStampFormatter.string(std::time(nullptr));
  line += "] [";
  line += std::to_string(platform::processIdentifier());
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

void closeLog() {
  std::lock_guard lock(logMutex());
  logFD.reset();
}

}  // namespace vexilo
