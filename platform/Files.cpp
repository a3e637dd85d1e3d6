#include "platform/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/UniqueFd.h"

namespace vexilo::platform {

bool writeAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// Temporaries are named "<file>.tmp.XXXXXX" so that leftovers of a killed
// writer can be told apart from anything else beside the file.
constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr int kNameAttempts = 100;

std::string randomSuffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[kTemporarySuffixLength] = {};
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // a clash only costs another attempt, so weak bytes will do
    }
    got += static_cast<std::size_t>(n);
  }
  std::string suffix;
  for (unsigned char byte : raw) {
    suffix += kAlphabet[byte % kAlphabet.size()];
  }
  return suffix;
}

bool isTemporaryOf(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() + kTemporaryInfix.size() + kTemporarySuffixLength ||
      entry.substr(0, name.size()) != name ||
      entry.substr(name.size(), kTemporaryInfix.size()) != kTemporaryInfix) {
    return false;
  }
  for (char c : entry.substr(name.size() + kTemporaryInfix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// A writer holds an exclusive lock on its temporary from before the file has
// a name until it has been renamed into place; a named temporary whose lock
// can be taken was left by a writer that died in between.
void removeStaleTemporaries(int dirFd, const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir.empty() ? "." : dir, ec);
  for (; !ec && entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    const std::string entry = entries->path().filename().string();
    if (!isTemporaryOf(entry, name)) {
      continue;
    }
    UniqueFd fd(::openat(dirFd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // The name must still lead to the file whose lock is held, not to one a
    // live writer has just made under the same name.
    struct stat named {};
    if (::fstatat(dirFd, entry.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileIdentity::of(held).matches(named)) {
      ::unlinkat(dirFd, entry.c_str(), 0);
    }
  }
}

// Gives the unnamed file a fresh name of the temporary pattern; the name is
// returned, or nullopt when no name could be made.
std::optional<std::string> nameUnnamedFile(int fd, int dirFd, const std::string& name) {
  const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = name + std::string(kTemporaryInfix) + randomSuffix();
    if (::linkat(AT_FDCWD, procPath.c_str(), dirFd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return candidate;
    }
    if (errno == EEXIST) {
      continue;
    }
    // Without /proc, linking the descriptor itself still works where the
    // process may (CAP_DAC_READ_SEARCH).
    if (::linkat(fd, "", dirFd, candidate.c_str(), AT_EMPTY_PATH) == 0) {
      return candidate;
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// For file systems without unnamed files: a named temporary, locked before
// anything is written to it.
UniqueFd createNamedTemporary(int dirFd, const std::string& name, mode_t mode,
                              std::string* created) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = name + std::string(kTemporaryInfix) + randomSuffix();
    UniqueFd fd(::openat(dirFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == EEXIST) {
        continue;
      }
      return {};
    }
    // Another writer's sweep may have taken the name away before the lock
    // was ours; then the file is nobody's and a new one is made.
    const bool locked = ::flock(fd.get(), LOCK_EX) == 0;
    struct stat held {};
    struct stat named {};
    const bool stillNamed = ::fstat(fd.get(), &held) == 0 &&
                            ::fstatat(dirFd, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                            FileIdentity::of(held).matches(named);
    if (locked && stillNamed) {
      *created = std::move(candidate);
      return fd;
    }
    if (stillNamed) {
      ::unlinkat(dirFd, candidate.c_str(), 0);
    }
  }
  return {};
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, mode_t mode,
                         std::error_code* error) {
  // The system's error of the step that failed, kept before any clean-up.
  auto failed = [error](int code) {
    if (error != nullptr) {
      *error = std::error_code(code != 0 ? code : EIO, std::system_category());
    }
    return false;
  };
  std::error_code ec;
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    std::filesystem::create_directories(dir, ec);
  }
  UniqueFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) {
    return failed(errno);
  }
  const std::string name = path.filename().string();
  removeStaleTemporaries(dirFd.get(), dir, name);

  // An unnamed file vanishes by itself when the writer dies before naming
  // it; only the short step from naming to renaming can leave a name behind.
  std::string temporary;
  UniqueFd fd(::openat(dirFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd) {
    if (::flock(fd.get(), LOCK_EX) != 0) {
      return failed(errno);
    }
  } else {
    if (errno != EOPNOTSUPP && errno != EISDIR) {
      return failed(errno);
    }
    fd = createNamedTemporary(dirFd.get(), name, mode, &temporary);
    if (!fd) {
      return failed(errno);
    }
  }
  auto discard = [&] {
    const int code = errno;
    if (!temporary.empty()) {
      ::unlinkat(dirFd.get(), temporary.c_str(), 0);
    }
    return failed(code);
  };
  if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    return discard();
  }
  if (temporary.empty()) {
    auto named = nameUnnamedFile(fd.get(), dirFd.get(), name);
    if (!named) {
      return failed(errno);
    }
    temporary = std::move(*named);
  }
  if (::renameat(dirFd.get(), temporary.c_str(), dirFd.get(), name.c_str()) != 0) {
    return discard();
  }
  // The rename is only durable once the directory entry is on disk too.
  ::fsync(dirFd.get());
  // The lock is released when `fd` closes; the name it guarded is gone.
  return true;
}

namespace {

std::optional<std::string> readRegularFile(const std::filesystem::path& path, int extraFlags,
                                           std::size_t maxBytes, std::error_code* error) {
  auto failed = [error](int code) -> std::optional<std::string> {
    if (error != nullptr) {
      *error = std::error_code(code, std::system_category());
    }
    return std::nullopt;
  };
  // Non-blocking: opening a pipe without a writer would wait forever. The
  // type is checked on the descriptor, after the open, so that nothing can
  // be swapped in between.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags));
  if (!fd) {
    return failed(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return failed(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    return failed(EFBIG);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return failed(errno);
    }
    if (n == 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > maxBytes) {
      return failed(EFBIG);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         std::error_code* error) {
  return readRegularFile(path, O_NOFOLLOW, maxBytes, error);
}

std::optional<std::string> readWholeFileFollowingLinks(const std::filesystem::path& path,
                                                       std::size_t maxBytes,
                                                       std::error_code* error) {
  return readRegularFile(path, 0, maxBytes, error);
}

}  // namespace vexilo::platform
