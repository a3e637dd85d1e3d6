// Hashing finished files from disk, independently of how they were written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Files.h"
#include "update/check/Result.h"
#include "update/check/UpdateTrust.h"

namespace vexilo {

namespace UpdateTrust {

// The second, independent hash of a downloaded archive: the file is read
// back from disk in 1 MiB pieces and its SHA-256 compared with the
// manifest's. Only the very file that was written is read: `file` must name
// it without a symbolic link at its end, with `identity` (recorded when the
// file was created). Fails with archiveUnreadable when the file cannot be
// opened or read or is another one, with digestMismatch when the bytes
// differ.
Result<void, Failure> verifyArchive(const std::filesystem::path& file, const VerifiedUpdate& update,
                                    const platform::FileIdentity& identity);

}  // namespace UpdateTrust

// The SHA-256 of a regular file's contents in lower-case hex, or nothing
// when the file cannot be opened or read to its end, or is something else
// (a directory, a pipe). A link at the name is followed.
std::optional<std::string> sha256Hex(const std::filesystem::path& file);

// The same, with the number of bytes the hash was taken over.
struct FileDigest {
  std::string sha256;
  std::uint64_t bytes = 0;
};
std::optional<FileDigest> fileDigest(const std::filesystem::path& file);

}  // namespace vexilo
