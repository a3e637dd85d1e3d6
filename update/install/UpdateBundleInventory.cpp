#include "update/install/UpdateBundleInventory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/UniqueFd.h"
#include "platform/acl/AccessControl.h"
#include "platform/crypto/Sha256.h"
#include "platform/text/Text.h"
#include "platform/utf8/Utf8.h"

namespace vexilo {

namespace UpdateBundleInventory {

namespace {

using platform::UniqueFd;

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

// The deepest legal tree keeps about 2,050 directories open at once, more
// than the usual soft limit of 1,024. When a descriptor cannot be had for
// that reason, the soft limit is raised to the hard limit once, for the rest
// of the walk, and the call is repeated.
class DescriptorRoom {
 public:
  DescriptorRoom() = default;
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;
  ~DescriptorRoom() {
    if (original_) {
      ::setrlimit(RLIMIT_NOFILE, &*original_);
    }
  }

  template <typename Call>
  int get(Call call) {
    int fd = call();
    if (fd < 0 && errno == EMFILE && raise()) {
      fd = call();
    }
    return fd;
  }

 private:
  bool raise() {
    if (original_) {
      return false;
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
      return false;
    }
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      return false;
    }
    original_ = limit;
    return true;
  }

  std::optional<struct rlimit> original_;
};

struct Entry {
  std::string path;
  bool directory = false;
  std::uint16_t mode = 0;
  std::uint64_t size = 0;
  platform::Sha256Digest digest{};
};

struct DirectoryCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// One directory whose children are being walked: its descriptor, its
// status from before, and its names, read in full and the stream closed
// before any child is entered so that each level holds one descriptor.
struct Frame {
  UniqueFd fd;
  std::string path;
  Status first;
  std::vector<std::string> names;
  std::size_t next = 0;
};

// The state of one digest. The walk keeps its own stack of directories
// rather than recursing, and the read buffer lives here, once, so that the
// deepest legal tree (some 2,000 levels) needs neither a deep call stack nor
// a buffer per level.
class Walk {
 public:
  explicit Walk(const Seams& seams) : seams_(seams), buffer_(readBufferBytes) {}

  std::optional<Failure> run(UniqueFd root);

  std::vector<Entry>& entries() { return entries_; }

 private:
  std::optional<Failure> visit(UniqueFd fd, const std::string& path);
  std::optional<Failure> hashFile(int fd, const std::string& path, std::int64_t size,
                                  platform::Sha256Digest& digest);
  std::optional<Failure> readNames(Frame& frame);
  std::optional<Failure> enterChild(Frame& parent, const std::string& name);
  std::optional<Failure> unchangedSince(int fd, const Status& first);

  // First, so that the descriptor limit is given back only after every
  // descriptor of the stack below is closed.
  DescriptorRoom room_;
  const Seams& seams_;
  std::vector<std::uint8_t> buffer_;
  std::vector<Entry> entries_;
  std::int64_t totalBytes_ = 0;
  std::unordered_set<std::string> keys_;
  std::vector<Frame> stack_;
};

std::optional<Failure> Walk::run(UniqueFd root) {
  if (auto failure = visit(std::move(root), "")) {
    return failure;
  }
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (top.next < top.names.size()) {
      const std::string name = top.names[top.next++];
      if (auto failure = enterChild(top, name)) {
        return failure;
      }
      continue;
    }
    // Every child is done: the directory itself must not have changed.
    if (auto failure = unchangedSince(top.fd.get(), top.first)) {
      return failure;
    }
    stack_.pop_back();
  }
  return std::nullopt;
}

std::optional<Failure> Walk::unchangedSince(int fd, const Status& first) {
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
// directory's names are read and it joins the stack.
std::optional<Failure> Walk::visit(UniqueFd fd, const std::string& path) {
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
  if (entries_.size() >= maxEntries) {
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
      return failure;
    }
  }
  entries_.push_back(std::move(entry));

  if (!directory) {
    return unchangedSince(fd.get(), *first);
  }
  Frame frame{std::move(fd), path, *first, {}, 0};
  if (auto failure = readNames(frame)) {
    return failure;
  }
  stack_.push_back(std::move(frame));
  return std::nullopt;
}

std::optional<Failure> Walk::hashFile(int fd, const std::string& path, std::int64_t size,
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

std::optional<Failure> Walk::readNames(Frame& frame) {
  UniqueFd duplicate(room_.get([&] { return ::fcntl(frame.fd.get(), F_DUPFD_CLOEXEC, 0); }));
  if (!duplicate) {
    return Failure::io;
  }
  DirectoryStream stream(::fdopendir(duplicate.get()));
  if (!stream) {
    return Failure::io;
  }
  duplicate.release();  // the stream owns it now
  // The duplicate shares the file position of the walk's descriptor; start
  // from the beginning whatever read it before.
  ::rewinddir(stream.get());
  for (;;) {
    errno = 0;
    const dirent* record = ::readdir(stream.get());
    if (record == nullptr) {
      if (errno != 0) {
        return Failure::io;
      }
      break;
    }
    frame.names.emplace_back(record->d_name);
  }
  if (seams_.namesRead) {
    seams_.namesRead(frame.names);
  }
  return std::nullopt;
}

std::optional<Failure> Walk::enterChild(Frame& parent, const std::string& name) {
  if (!platform::isValidUtf8(name)) {
    return Failure::invalidEntry;
  }
  if (name == "." || name == "..") {
    return std::nullopt;
  }
  if (!platform::isNFC(name)) {
    return Failure::invalidEntry;
  }
  // A backslash reads as a separator to some tools; control and format
  // characters hide or reorder what a person sees in a listing.
  if (name.find('\\') != std::string::npos || platform::containsControlOrFormat(name)) {
    return Failure::invalidEntry;
  }
  const std::string path = parent.path.empty() ? name : parent.path + "/" + name;
  // Names differing only by case would become one file on a
  // case-insensitive volume, so which one survives a copy is undefined.
  if (!keys_.insert(platform::nfc(platform::caseFolded(path))).second) {
    return Failure::invalidEntry;
  }

  const int directory = parent.fd.get();
  const std::optional<Status> seen = statusWithoutFollowing(directory, name);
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
  const int flags =
      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (isDirectory ? O_DIRECTORY : O_NONBLOCK);
  UniqueFd child(room_.get([&] { return ::openat(directory, name.c_str(), flags); }));
  if (!child) {
    return Failure::io;
  }
  const std::optional<Status> opened = statusOf(child.get());
  if (!opened) {
    return Failure::changed;
  }
  if (!opened->sameObjectUnchanged(*seen)) {
    return Failure::changed;
  }
  // `parent` may move when the stack grows; nothing below uses it.
  return visit(std::move(child), path);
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
  // "Name.app/" names the same bundle as "Name.app", but a trailing slash
  // would also make the open follow a symbolic link; drop it first.
  std::filesystem::path bundle = at;
  while (bundle.has_relative_path() && !bundle.has_filename()) {
    bundle = bundle.parent_path();
  }
  if (bundle.extension() != ".app") {
    return Failure::invalidRoot;
  }
  UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) {
    return Failure::invalidRoot;
  }
  Walk walk(seams);
  if (auto failure = walk.run(std::move(root))) {
    return *failure;
  }
  auto hex = canonicalDigest(walk.entries());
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
