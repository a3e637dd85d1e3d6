#include "update/install/StagingDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "core/UniqueCPtr.h"
#include "core/UniqueFd.h"
#include "platform/crypto/Random.h"

namespace vexilo {

namespace {

// mkdtemp would do all of this, but glibc's replaces only the last six X of
// the template, leaving two literal ones in every name.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bytes at or above the largest multiple of the alphabet's size are drawn
// again, so that every character is equally likely.
constexpr unsigned kUnbiasedBelow = 256 / kAlphabet.size() * kAlphabet.size();
// Names already taken are tried past only this often: beyond it someone is
// filling the directory on purpose.
constexpr int kAttempts = 100;

std::optional<std::string> randomName() {
  std::string name(stagingDirectoryPrefix);
  while (name.size() < stagingDirectoryPrefix.size() + stagingDirectoryRandomCharacters) {
    auto bytes = platform::randomBytes(stagingDirectoryRandomCharacters * 2);
    if (!bytes) {
      return std::nullopt;
    }
    for (std::uint8_t byte : *bytes) {
      if (byte < kUnbiasedBelow &&
          name.size() < stagingDirectoryPrefix.size() + stagingDirectoryRandomCharacters) {
        name += kAlphabet[byte % kAlphabet.size()];
      }
    }
  }
  return name;
}

// What createStagingDirectory makes: the prefix and exactly eight letters
// or digits of the alphabet above.
bool isStagingName(std::string_view name) {
  if (!name.starts_with(stagingDirectoryPrefix) ||
      name.size() != stagingDirectoryPrefix.size() + stagingDirectoryRandomCharacters) {
    return false;
  }
  return name.substr(stagingDirectoryPrefix.size()).find_first_not_of(kAlphabet) ==
         std::string_view::npos;
}

using DirectoryStream = UniqueCPtr<DIR, &::closedir>;

// The names in the directory open at `fd` (a descriptor of its own is read).
std::optional<std::vector<std::string>> namesIn(int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) {
    return std::nullopt;
  }
  DirectoryStream stream(::fdopendir(copy.get()));
  if (!stream) {
    return std::nullopt;
  }
  copy.release();
  ::rewinddir(stream.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      break;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  if (errno != 0) {
    return std::nullopt;
  }
  return names;
}

bool olderThan(const struct stat& info, std::chrono::system_clock::time_point limit) {
  return std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) < limit;
}

void removeIfStale(int baseFd, const std::string& name,
                   std::chrono::system_clock::time_point limit) {
  struct stat named {};
  if (::fstatat(baseFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(named.st_mode) || named.st_uid != ::geteuid() || !olderThan(named, limit)) {
    return;
  }
  const platform::FileIdentity identity = platform::FileIdentity::of(named);
  UniqueFd directory(
      ::openat(baseFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened {};
  if (!directory || ::fstat(directory.get(), &opened) != 0 || !identity.matches(opened)) {
    return;
  }
  std::optional<std::vector<std::string>> names = namesIn(directory.get());
  if (!names || names->size() > 1) {
    return;
  }
  if (names->size() == 1) {
    const std::string& image = names->front();
    struct stat info {};
    if (image != stagingImageName ||
        ::fstatat(directory.get(), image.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || !olderThan(info, limit)) {
      return;
    }
    if (::unlinkat(directory.get(), image.c_str(), 0) != 0) {
      return;
    }
  }
  // Gone only while the name still leads to the directory that was
  // emptied, and only while it is empty.
  if (::fstatat(baseFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      identity.matches(named) && S_ISDIR(named.st_mode)) {
    (void)::unlinkat(baseFd, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

std::optional<std::filesystem::path> createStagingDirectory(const std::filesystem::path& base) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::optional<std::string> name = randomName();
    if (!name) {
      return std::nullopt;
    }
    std::filesystem::path directory = base / *name;
    // mkdir creates or fails; it never follows a link planted at the name.
    if (::mkdir(directory.c_str(), 0700) == 0) {
      return directory;
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void removeStaleStagingDirectories(const std::filesystem::path& base,
                                   std::chrono::system_clock::time_point now) {
  UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!baseFd) {
    return;
  }
  std::optional<std::vector<std::string>> names = namesIn(baseFd.get());
  if (!names) {
    return;
  }
  for (const std::string& name : *names) {
    if (isStagingName(name)) {
      removeIfStale(baseFd.get(), name, now - staleStagingAge);
    }
  }
}

}  // namespace vexilo
