// One SHA-256 over a whole application bundle: the "bundleSHA256" that a
// release manifest carries and that the release tool writes.
//
// The tree is walked through open descriptors only, every object opened once
// relative to its parent and never by re-resolving a path, so nothing can
// swap a component for a symbolic link in between. Anything but plain
// directories and regular files is refused, as is metadata that could change
// what the installed program does (set-id bits, group- or world-writable
// permissions, immutable/append-only/no-dump attributes, access-control lists,
// extended attributes), and names that could collide or be misread. Every
// object is watched for changes while it is read, and the walk is bounded in
// entries, path length and bytes.
//
// The result is the SHA-256 of a canonical byte stream that vendors' tools
// must reproduce exactly (all integers unsigned big-endian):
//   "VXBUNDLE1" 0x00
//   per entry, sorted by path bytes (unsigned, a prefix first):
//     'D' or 'F' (1), path length (4), path (UTF-8, NFC, relative to the
//     root, "/"-joined, empty for the root), mode & 0111 (2),
//     and for files only: size (8), SHA-256 of the contents (32).
//
// Stateless; every function may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/check/Result.h"

namespace vexilo {

namespace UpdateBundleInventory {

// The errors, in this order; no data, no text of their own.
enum class Failure {
  invalidRoot,   // not a ".app" path, or not a directory reachable without a link
  invalidEntry,  // not a directory or regular file; a name not UTF-8, not NFC,
                 // with a backslash or a control/format character; a case-only duplicate
  changed,       // an object changed while it was examined or read
  limit,         // too many entries, too long a path, too large a file or bundle
  metadata,      // set-id/sticky/group-/world-writable, attributes, ACL, extended attribute
  io,            // a system call failed
};

// The case name, for example "invalidEntry".
std::string_view caseName(Failure failure);

// Limits, tested before the work they bound.
inline constexpr std::size_t maxEntries = 50'000;  // the root included
inline constexpr std::size_t maxPathBytes = 4'096;
inline constexpr std::int64_t maxFileBytes = 268'435'456;
inline constexpr std::int64_t maxTotalBytes = 536'870'912;
inline constexpr std::size_t maxAttributeListBytes = 1'048'576;
inline constexpr std::size_t readBufferBytes = 65'536;

// The 64 lower-case hex digits of the bundle's digest.
Result<std::string, Failure> digest(const std::filesystem::path& at);

// Points where tests act on the tree in the middle of a walk, to show that
// a change at that moment is caught. The product never passes any.
struct Seams {
  // Called with a directory's names as read, before they are examined; may
  // reorder them.
  std::function<void(std::vector<std::string>& names)> namesRead;
  // Called between the no-follow status of a child and opening it.
  std::function<void(const std::string& childPath)> beforeOpen;
  // Called after each chunk of a file's contents has been hashed.
  std::function<void(const std::string& path, std::uint64_t bytesSoFar)> chunkHashed;
};
Result<std::string, Failure> digest(const std::filesystem::path& at, const Seams& seams);

}  // namespace UpdateBundleInventory

// 1 when the object behind `fd` carries no extended access-control list and
// no extended attribute except "com.apple.quarantine" and
// "com.apple.provenance"; 0 otherwise, and whenever either cannot be read.
int fs_inventory_metadata_ok(int fd);

}  // namespace vexilo
