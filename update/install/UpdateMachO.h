// Decides from a file's bytes alone whether it is a well-formed 64-bit Mach-O
// executable (thin, or inside a universal container with a 32-bit or 64-bit
// architecture table, in either byte order) holding code for a required
// processor.
//
// The bytes come from a downloaded release, so nothing in them is trusted:
// every structure is read through one bounded reader, offsets are signed
// 64-bit values tested against their bounds before every addition, and the
// answer is one of three errors or success, never a partial result. The code
// is only read, never mapped for execution.
//
// Stateless; every function may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <variant>

#include "update/check/Result.h"

namespace vexilo::UpdateMachO {

// The processors a release may be required to run on.
enum class Architecture {
  arm64,
  x86_64,
};

// The (cputype, cpusubtype) pair a slice must announce, all 32 bits of each.
inline constexpr std::uint32_t cpu(Architecture architecture) {
  return architecture == Architecture::arm64 ? 0x0100000Cu : 0x01000007u;
}
inline constexpr std::uint32_t subtype(Architecture architecture) {
  return architecture == Architecture::arm64 ? 0u : 3u;
}

// "arm64" or "x86_64".
std::string_view caseName(Architecture architecture);
// The architecture with that case name, or nullopt.
std::optional<Architecture> architectureNamed(std::string_view name);

// The processor this program itself is compiled for; nullopt on any other
// processor, where validation answers unsupportedArchitecture.
#if defined(__x86_64__)
inline constexpr std::optional<Architecture> hostArchitecture = Architecture::x86_64;
#elif defined(__aarch64__)
inline constexpr std::optional<Architecture> hostArchitecture = Architecture::arm64;
#else
inline constexpr std::optional<Architecture> hostArchitecture = std::nullopt;
#endif

enum class ValidationError {
  malformed,                // not a structurally valid 64-bit executable or universal file
  incompatible,             // valid, but no slice with the exact required (cpu, subtype)
  unsupportedArchitecture,  // no architecture was given
};

// The case name, for example "malformed".
std::string_view caseName(ValidationError error);

// Validation of a file: its verdict, or the system's error when the file
// cannot be opened or read, passed on unchanged.
using FileError = std::variant<ValidationError, std::error_code>;

// Validates the file's bytes, read with bounded reads as they are needed
// (never mapped): a file that changes while it is read is `malformed` or a
// read error. Only a regular file is read, and a symbolic link at the name
// is not followed (ELOOP); a directory is EISDIR, any other type is
// `malformed`. With no
// architecture the answer is unsupportedArchitecture before the file is
// touched.
Result<void, FileError> validate(const std::filesystem::path& file,
                                 std::optional<Architecture> architecture = hostArchitecture);

// A point where tests act on the file in the middle of a check, to show
// that a change at that moment is answered; the product never passes one.
struct Seams {
  // Called with the open file once its length is taken, before any byte of
  // it is read.
  std::function<void(int fd)> opened;
};
Result<void, FileError> validate(const std::filesystem::path& file,
                                 std::optional<Architecture> architecture, const Seams& seams);

// Validates bytes already in memory.
Result<void, ValidationError> validate(std::span<const std::uint8_t> bytes,
                                       Architecture architecture);

// The most slices of a universal table held in memory at once (24 bytes
// each, 3 MiB in all). A longer table is read again for each further batch:
// its memory stays that of one batch whatever the file announces, and its
// time grows with the square of its length, which only a table of hundreds
// of thousands of entries (a file of tens of megabytes) comes to feel.
inline constexpr std::size_t defaultSliceBatch = 131'072;

// The same with another batch size (at least 2 is used), so that the
// batched reading can be shown to give the verdict of a single batch.
Result<void, ValidationError> validate(std::span<const std::uint8_t> bytes,
                                       Architecture architecture, std::size_t sliceBatch);

}  // namespace vexilo::UpdateMachO
