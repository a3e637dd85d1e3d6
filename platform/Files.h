// Small file helpers shared by the stores that must never leave a broken file.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace vexilo::platform {

// Writes all of `bytes`, retrying short writes and interruptions.
bool writeAll(int fd, const std::string& bytes);

// Writes `bytes` to a temporary file beside `path`, syncs it and renames it
// over `path`, so that a crash leaves either the old or the new content.
// Creates missing parent directories. False on any failure; the temporary
// file is removed then.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         mode_t mode = 0644);

// The whole file, or nullopt when it cannot be read. Refuses files larger
// than `maxBytes`.
std::optional<std::string> readWholeFile(const std::filesystem::path& path,
                                         std::size_t maxBytes = 16 * 1024 * 1024);

}  // namespace vexilo::platform
