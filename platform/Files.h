// Small file helpers shared by the stores that must never leave a broken file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vexilo::platform {

// Which file-system object a name led to when it was looked at: the same
// device and inode later means the very same object, whatever its name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  static FileIdentity of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
  bool matches(const struct stat& info) const {
    return info.st_dev == device && info.st_ino == inode;
  }
};

// Writes all of `bytes`, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view bytes);

// Writes `bytes` to a temporary file beside `path`, syncs it and renames it
// over `path`, so that a crash leaves either the old or the new content.
// The temporary is unnamed until just before the rename where the file
// system allows; temporaries of `path` left by writers that were killed
// are removed first. Creates missing parent directories. False on any
// failure, with the system's error in `error` when given; the temporary
// file is removed then.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         mode_t mode = 0644, std::error_code* error = nullptr);

// The whole file, or nullopt when it cannot be read; `error` (when given)
// then says why: the system's error (ELOOP for a symbolic link at `path`),
// EISDIR or EINVAL for something that is not a plain file, EFBIG for a file
// larger than `maxBytes`. The name is opened without following a link and
// without waiting, and only a regular file is read: a pipe put at the name
// cannot stall the reader, nor a link lead it elsewhere.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t maxBytes = 16 * 1024 * 1024,
                                         std::error_code* error = nullptr);

// The same, except that a symbolic link at `path` is followed: for files the
// user names or keeps in their own configuration (a command's argument, the
// defaults), where a link is the user's own choice.
std::optional<std::string> readWholeFileFollowingLinks(const std::filesystem::path& path,
                                                       std::size_t maxBytes = 16 * 1024 * 1024,
                                                       std::error_code* error = nullptr);

}  // namespace vexilo::platform
