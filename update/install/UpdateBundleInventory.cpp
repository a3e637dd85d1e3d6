#include "update/install/UpdateBundleInventory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/UniqueFd.h"
#include "platform/acl/AccessControl.h"
#include "platform/crypto/Sha256.h"
#include "platform/text/Text.h"
#include "platform/utf8/Utf8.h"
#include "update/install/BundleWalk.h"

namespace vexilo {

namespace UpdateBundleInventory {

namespace {


// Linux has no file-flags word; these inode attributes are the ones that
// change what may be done with the file (chattr i, a, d). Compression,
// encryption, verity, DAX and the like belong to the file system and are
// left out.
constexpr std::uint64_t behaviourAttributes =
    STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_NODUMP;

// Set-user-id, set-group-id, sticky, group-write, other-write.
constexpr mode_t refusedModeBits = 07022;
constexpr mode_t executeBits = 0111;

struct Status {
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::uint32_t modifiedNanoseconds = 0;
  mode_t mode = 0;
  std::uint64_t flags = 0;

  bool sameObjectUnchanged(const Status& other) const {
    return deviceMajor == other.deviceMajor && deviceMinor == other.deviceMinor &&
           inode == other.inode && size == other.size && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds && mode == other.mode &&
           flags == other.flags;
  }
};

// statx is the Linux fstat/fstatat that also reports the inode attributes.
std::optional<Status> statusAt(int directory, const char* name, int how) {
  struct statx raw {};
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME;
  if (::statx(directory, name, how | AT_NO_AUTOMOUNT, mask, &raw) != 0) {
    return std::nullopt;
  }
  Status status;
  status.deviceMajor = raw.stx_dev_major;
  status.deviceMinor = raw.stx_dev_minor;
  status.inode = raw.stx_ino;
  // stx_size is unsigned; a value beyond the signed range is as absurd as a
  // negative one and is treated alike.
  status.size = raw.stx_size > static_cast<std::uint64_t>(INT64_MAX)
                    ? -1
                    : static_cast<std::int64_t>(raw.stx_size);
  status.modifiedSeconds = raw.stx_mtime.tv_sec;
  status.modifiedNanoseconds = raw.stx_mtime.tv_nsec;
  status.mode = raw.stx_mode;
  status.flags = raw.stx_attributes & raw.stx_attributes_mask & behaviourAttributes;
  return status;
}

std::optional<Status> statusOf(int fd) {
  return statusAt(fd, "", AT_EMPTY_PATH);
}

std::optional<Status> statusWithoutFollowing(int directory, const std::string& name) {
  return statusAt(directory, name.c_str(), AT_SYMLINK_NOFOLLOW);
}

struct Entry {
  std::string path;
  bool directory = false;
  std::uint16_t mode = 0;
  std::uint64_t size = 0;
  platform::Sha256Digest digest{};
};

// The state of one digest over the shared walk. The read buffer lives here,
// once, so that the deepest legal tree (some 2,000 levels) does not need a
// buffer per level.
class Inventory final : public BundleWalk::Client<Failure> {
 public:
  explicit Inventory(const Seams& seams) : seams_(seams), buffer_(readBufferBytes) {}

  std::optional<Failure> run(UniqueFd root);

  std::vector<Entry>& entries() { return entries_; }

  Result<UniqueFd, Failure> child(BundleWalk::DescriptorRoom& room, int parent,
                                  const std::string& name, const std::string& path) override;
  void namesRead(const std::string& path, std::vector<std::string>& names) override;
  std::optional<Failure> directoryDone(int directory) override;
  Failure namesUnreadable(const std::string& path, int error) override;
  Failure tooManyNames() override;

 private:
  Result<UniqueFd, Failure> visit(UniqueFd fd, const std::string& path);
  std::optional<Failure> hashFile(int fd, const std::string& path, std::int64_t size,
                                  platform::Sha256Digest& digest);
  std::optional<Failure> unchangedSince(int fd, const Status& first);

  const Seams& seams_;
  std::vector<std::uint8_t> buffer_;
  std::vector<Entry> entries_;
  std::int64_t totalBytes_ = 0;
  std::unordered_set<std::string> keys_;
  // The status of each directory being walked, from when it was entered.
  std::vector<Status> open_;
};

std::optional<Failure> Inventory::run(UniqueFd root) {
  auto entered = visit(std::move(root), "");
  if (!entered) {
    return entered.error();
  }
  // The root is always a directory here: it was opened as one.
  BundleWalk::Walk<Failure> walk(*this, maxEntries - 1);
  return walk.run(std::move(entered).value());
}

std::optional<Failure> Inventory::directoryDone(int directory) {
  // Every child is done: the directory itself must not have changed.
  const Status first = open_.back();
  open_.pop_back();
  return unchangedSince(directory, first);
}

Failure Inventory::namesUnreadable(const std::string& path, int error) {
  (void)path;
  (void)error;
  return Failure::io;
}

Failure Inventory::tooManyNames() {
  // The root is an entry of its own, which the walk's count leaves out.
  return Failure::limit;
}

void Inventory::namesRead(const std::string& path, std::vector<std::string>& names) {
  (void)path;
  if (seams_.namesRead) {
    seams_.namesRead(names);
  }
}

std::optional<Failure> Inventory::unchangedSince(int fd, const Status& first) {
  const std::optional<Status> last = statusOf(fd);
  if (!last) {
    return Failure::changed;
  }
  if (!last->sameObjectUnchanged(first)) {
    return Failure::changed;
  }
  return std::nullopt;
}

// One object: its checks and entry; a file is hashed and finished here, a
// directory's descriptor is handed back for the walk to enter.
Result<UniqueFd, Failure> Inventory::visit(UniqueFd fd, const std::string& path) {
  const std::optional<Status> first = statusOf(fd.get());
  if (!first) {
    return Failure::io;
  }
  if ((first->mode & refusedModeBits) != 0) {
    return Failure::metadata;
  }
  if (first->flags != 0) {
    return Failure::metadata;
  }
  if (fs_inventory_metadata_ok(fd.get()) == 0) {
    return Failure::metadata;
  }
  const bool directory = S_ISDIR(first->mode);
  if (!directory && !S_ISREG(first->mode)) {
    return Failure::invalidEntry;
  }
  if (path.size() > maxPathBytes) {
    return Failure::limit;
  }
  const std::int64_t size = std::max<std::int64_t>(first->size, 0);

  Entry entry;
  entry.path = path;
  entry.directory = directory;
  entry.mode = static_cast<std::uint16_t>(first->mode & executeBits);
  entry.size = static_cast<std::uint64_t>(size);
  if (!directory) {
    if (size > maxFileBytes) {
      return Failure::limit;
    }
    if (maxTotalBytes - size < totalBytes_) {
      return Failure::limit;
    }
    totalBytes_ += size;
    if (auto failure = hashFile(fd.get(), path, size, entry.digest)) {
      return *failure;
    }
  }
  entries_.push_back(std::move(entry));

  if (!directory) {
    if (auto failure = unchangedSince(fd.get(), *first)) {
      return *failure;
    }
    return UniqueFd();
  }
  open_.push_back(*first);
  return fd;
}

std::optional<Failure> Inventory::hashFile(int fd, const std::string& path, std::int64_t size,
                                           platform::Sha256Digest& digest) {
  platform::Sha256Hasher hasher;
  std::int64_t total = 0;
  off_t offset = 0;
  for (;;) {
    // pread from the start, whatever the descriptor's position.
    const ssize_t got = ::pread(fd, buffer_.data(), buffer_.size(), offset);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure::io;
    }
    if (got == 0) {
      break;
    }
    total += got;
    offset += got;
    if (total > size) {
      return Failure::changed;
    }
    if (!hasher.update({buffer_.data(), static_cast<std::size_t>(got)})) {
      return Failure::io;
    }
    if (seams_.chunkHashed) {
      seams_.chunkHashed(path, static_cast<std::uint64_t>(total));
    }
  }
  if (total != size) {
    return Failure::changed;
  }
  const auto result = hasher.finish();
  if (!result) {
    return Failure::io;
  }
  digest = *result;
  return std::nullopt;
}

Result<UniqueFd, Failure> Inventory::child(BundleWalk::DescriptorRoom& room, int parent,
                                           const std::string& name, const std::string& path) {
  if (!platform::isValidUtf8(name)) {
    return Failure::invalidEntry;
  }
  if (!platform::isNFC(name)) {
    return Failure::invalidEntry;
  }
  // A backslash reads as a separator to some tools; control and format
  // characters hide or reorder what a person sees in a listing.
  if (name.find('\\') != std::string::npos || platform::containsControlOrFormat(name)) {
    return Failure::invalidEntry;
  }
  // Names differing only by case would become one file on a
  // case-insensitive volume, so which one survives a copy is undefined.
  if (!keys_.insert(platform::nfc(platform::caseFolded(path))).second) {
    return Failure::invalidEntry;
  }

  const std::optional<Status> seen = statusWithoutFollowing(parent, name);
  if (!seen) {
    return Failure::io;
  }
  const bool isDirectory = S_ISDIR(seen->mode);
  if (!isDirectory && !S_ISREG(seen->mode)) {
    return Failure::invalidEntry;
  }
  if (seams_.beforeOpen) {
    seams_.beforeOpen(path);
  }
  // Non-blocking, so that a file swapped for a pipe after the status above
  // cannot stall the open; the identity check below then refuses it.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NOCTTY | (isDirectory ? O_DIRECTORY : O_NONBLOCK);
  UniqueFd opened = room.openAt(parent, name, flags);
  if (!opened) {
    return Failure::io;
  }
  const std::optional<Status> status = statusOf(opened.get());
  if (!status) {
    return Failure::changed;
  }
  if (!status->sameObjectUnchanged(*seen)) {
    return Failure::changed;
  }
  return visit(std::move(opened), path);
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

bool pathBefore(const Entry& a, const Entry& b) {
  const std::size_t common = std::min(a.path.size(), b.path.size());
  const int order = std::memcmp(a.path.data(), b.path.data(), common);
  if (order != 0) {
    return order < 0;
  }
  return a.path.size() < b.path.size();
}

std::optional<std::string> canonicalDigest(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), pathBefore);
  platform::Sha256Hasher hasher;
  static constexpr std::uint8_t header[] = {'V', 'X', 'B', 'U', 'N', 'D', 'L', 'E', '1', 0};
  bool ok = hasher.update(header);
  std::vector<std::uint8_t> record;
  for (const Entry& entry : entries) {
    record.clear();
    record.push_back(entry.directory ? 'D' : 'F');
    appendBigEndian(record, entry.path.size(), 4);
    record.insert(record.end(), entry.path.begin(), entry.path.end());
    appendBigEndian(record, entry.mode, 2);
    if (!entry.directory) {
      appendBigEndian(record, entry.size, 8);
      record.insert(record.end(), entry.digest.begin(), entry.digest.end());
    }
    ok = ok && hasher.update(record);
  }
  const auto result = hasher.finish();
  if (!ok || !result) {
    return std::nullopt;
  }
  return platform::hexLower(*result);
}

}  // namespace

std::string_view caseName(Failure failure) {
  switch (failure) {
    case Failure::invalidRoot:
      return "invalidRoot";
    case Failure::invalidEntry:
      return "invalidEntry";
    case Failure::changed:
      return "changed";
    case Failure::limit:
      return "limit";
    case Failure::metadata:
      return "metadata";
    case Failure::io:
      return "io";
  }
  return "";
}

Result<std::string, Failure> digest(const std::filesystem::path& at) {
  return digest(at, {});
}

Result<std::string, Failure> digest(const std::filesystem::path& at, const Seams& seams) {
  const std::filesystem::path bundle = BundleWalk::withoutTrailingSlashes(at);
  if (bundle.extension() != ".app") {
    return Failure::invalidRoot;
  }
  UniqueFd root = BundleWalk::openRoot(bundle);
  if (!root) {
    return Failure::invalidRoot;
  }
  Inventory inventory(seams);
  if (auto failure = inventory.run(std::move(root))) {
    return *failure;
  }
  auto hex = canonicalDigest(inventory.entries());
  if (!hex) {
    return Failure::io;
  }
  return std::move(*hex);
}

}  // namespace UpdateBundleInventory

int fs_inventory_metadata_ok(int fd) {
  if (platform::extendedAcl(fd) != platform::ExtendedAcl::none) {
    return 0;
  }
  const ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size < 0) {
    // A file system without extended attributes cannot carry one.
    return errno == ENOTSUP ? 1 : 0;
  }
  if (static_cast<std::size_t>(size) > UpdateBundleInventory::maxAttributeListBytes) {
    return 0;
  }
  if (size == 0) {
    return 1;
  }
  std::vector<char> names(static_cast<std::size_t>(size));
  // A list that changed between the two calls is not trusted either way.
  if (::flistxattr(fd, names.data(), names.size()) != size) {
    return 0;
  }
  // Linux attribute names always carry a namespace ("user.", "security.",
  // "trusted.", "system."), so neither tolerated name can ever appear here:
  // any attribute at all refuses the file. The list is kept as it is rather
  // than widened to "user.com.apple.quarantine" and the like, which nothing
  // on Linux writes for a harmless reason.
  static constexpr std::string_view tolerated[] = {"com.apple.quarantine", "com.apple.provenance"};
  std::size_t at = 0;
  while (at < names.size()) {
    const auto end = std::find(names.begin() + static_cast<std::ptrdiff_t>(at), names.end(), '\0');
    if (end == names.end()) {
      return 0;
    }
    const std::string_view name(names.data() + at,
                                static_cast<std::size_t>(end - names.begin()) - at);
    if (std::find(std::begin(tolerated), std::end(tolerated), name) == std::end(tolerated)) {
      return 0;
    }
    at = static_cast<std::size_t>(end - names.begin()) + 1;
  }
  return 1;
}

}  // namespace vexilo
