#include "platform/wayland/RuntimeInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace vexilo::platform::wayland {

namespace {

// The record is two short lines; anything longer was not written by us.
constexpr std::size_t kMaxRecord = 8192;

std::optional<InstanceRecord> readRecord(int fd) {
  std::string text(kMaxRecord, '\0');
  ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  if (got <= 0) {
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(got));
  std::size_t newline = text.find('\n');
  if (newline == std::string::npos) {
    return std::nullopt;
  }
  InstanceRecord record;
  auto [end, error] = std::from_chars(text.data(), text.data() + newline, record.pid);
  if (error != std::errc() || end != text.data() + newline || record.pid <= 0) {
    return std::nullopt;
  }
  std::string path = text.substr(newline + 1);
  if (!path.empty() && path.back() == '\n') {
    path.pop_back();
  }
  if (!path.empty() && path.find('\n') == std::string::npos) {
    record.bundlePath = path;
  }
  return record;
}

}  // namespace

std::optional<std::filesystem::path> RuntimeInstanceLock::lockPath(
    const std::string& bundleIdentifier) const {
  if (directory_.empty() || !directory_.is_absolute() || bundleIdentifier.empty()) {
    return std::nullopt;
  }
  // The identifier becomes a file name: no separator or dot-dot may reach it.
  bool plain = std::all_of(bundleIdentifier.begin(), bundleIdentifier.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
  if (!plain || bundleIdentifier.front() == '.') {
    return std::nullopt;
  }
  return directory_ / (bundleIdentifier + ".instance");
}

bool RuntimeInstanceLock::claim(const std::string& bundleIdentifier, pid_t pid,
                                const std::string& bundlePath) {
  if (held_) {
    return true;
  }
  std::optional<std::filesystem::path> path = lockPath(bundleIdentifier);
  if (!path) {
    return false;
  }
  // No-follow: a link planted in place of the file must not make us write
  // (or truncate) whatever it points at.
  UniqueFd fd(::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) {
    return false;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return false;
  }
  std::string record = std::to_string(pid) + "\n" + bundlePath + "\n";
  if (::ftruncate(fd.get(), 0) != 0 ||
      ::pwrite(fd.get(), record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    return false;
  }
  held_ = std::move(fd);
  self_ = InstanceRecord{pid, std::filesystem::path(bundlePath)};
  return true;
}

std::optional<InstanceRecord> RuntimeInstanceLock::holder(
    const std::string& bundleIdentifier) const {
  if (held_) {
    return self_;
  }
  std::optional<std::filesystem::path> path = lockPath(bundleIdentifier);
  if (!path) {
    return std::nullopt;
  }
  UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    return std::nullopt;
  }
  // A lock we can take is a lock nobody holds: the file is left over.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) {
    return std::nullopt;
  }
  if (errno != EWOULDBLOCK) {
    return std::nullopt;
  }
  return readRecord(fd.get());
}

}  // namespace vexilo::platform::wayland
