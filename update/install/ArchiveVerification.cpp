#include "update/install/ArchiveVerification.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "core/UniqueFd.h"
#include "platform/crypto/Sha256.h"

namespace vexilo {

namespace {

constexpr std::size_t kChunkBytes = 1'048'576;

enum class HashError { readFailed };

// Hex SHA-256 of the whole file from where `fd` stands, and its length. A
// read error must never pass off the hash of a prefix as the hash of the
// file.
Result<FileDigest, HashError> hashFile(const UniqueFd& fd) {
  // One pass from start to end: a wider read-ahead keeps the disk ahead of
  // the hash when the file is no longer in the page cache. Advice only.
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  platform::Sha256Hasher hasher;
  std::uint64_t bytes = 0;
  std::vector<std::uint8_t> chunk(kChunkBytes);
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return HashError::readFailed;
    }
    if (got == 0) {
      break;
    }
    if (!hasher.update({chunk.data(), static_cast<std::size_t>(got)})) {
      return HashError::readFailed;
    }
    bytes += static_cast<std::uint64_t>(got);
  }
  auto digest = hasher.finish();
  if (!digest) {
    return HashError::readFailed;
  }
  return FileDigest{platform::hexLower(*digest), bytes};
}

}  // namespace

Result<void, UpdateTrust::Failure> UpdateTrust::verifyArchive(
    const std::filesystem::path& file, const VerifiedUpdate& update,
    const platform::FileIdentity& identity) {
  // No-follow, and then the identity: a link or another file put at the name
  // since the image was checked must not be what the hash vouches for.
  // Non-blocking, so that a pipe put there cannot stall the open before the
  // identity refuses it.
  UniqueFd fd(
      ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    return Failure::archiveUnreadable;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !identity.matches(info)) {
    return Failure::archiveUnreadable;
  }
  auto digest = hashFile(fd);
  if (!digest) {
    return Failure::archiveUnreadable;
  }
  if (digest.value().sha256 != update.manifest().sha256) {
    return Failure::digestMismatch;
  }
  return {};
}

std::optional<std::string> sha256Hex(const std::filesystem::path& file) {
  auto digest = fileDigest(file);
  if (!digest) {
    return std::nullopt;
  }
  return std::move(digest->sha256);
}

std::optional<FileDigest> fileDigest(const std::filesystem::path& file) {
  // The release tool's image, named by the vendor: a link there is theirs
  // and is followed. Non-blocking and a regular file only, so that a pipe
  // can neither stall the open nor stand in for the image.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  auto digest = hashFile(fd);
  if (!digest) {
    return std::nullopt;
  }
  return std::move(digest).value();
}

}  // namespace vexilo
