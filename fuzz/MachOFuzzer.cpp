// Feeds arbitrary bytes to the Mach-O architecture check for both
// processors. Beyond the sanitizers' watch over every read, an accepted file
// must show, by a reading independent of the checker's, a header or table
// entry for the required processor, and reading a universal table in
// batches of two slices must give the verdict of one batch; a broken
// promise aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "update/install/UpdateMachO.h"

namespace {

using namespace vexilo;
using UpdateMachO::Architecture;

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t at, bool big) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | bytes[at + (big ? i : 3 - i)];
  }
  return value;
}

// Whether the thin header, or some entry of the universal table, names the
// processor exactly.
bool announces(std::span<const std::uint8_t> bytes, Architecture architecture) {
  if (bytes.size() < 32) {
    return false;
  }
  const std::uint32_t cpu = UpdateMachO::cpu(architecture);
  const std::uint32_t subtype = UpdateMachO::subtype(architecture);
  const std::uint32_t magic = word(bytes, 0, true);
  if (magic == 0xFEEDFACF || magic == 0xCFFAEDFE) {
    const bool big = magic == 0xFEEDFACF;
    return word(bytes, 4, big) == cpu && word(bytes, 8, big) == subtype;
  }
  const bool big = magic == 0xCAFEBABE || magic == 0xCAFEBABF;
  const bool wide = magic == 0xCAFEBABF || magic == 0xBFBAFECA;
  if (!big && magic != 0xBEBAFECA && magic != 0xBFBAFECA) {
    return false;
  }
  const std::size_t entryBytes = wide ? 32 : 20;
  const std::uint64_t count = word(bytes, 4, big);
  for (std::uint64_t i = 0; i < count && 8 + (i + 1) * entryBytes <= bytes.size(); ++i) {
    const std::size_t entry = 8 + i * entryBytes;
    if (word(bytes, entry, big) == cpu && word(bytes, entry + 4, big) == subtype) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (Architecture architecture : {Architecture::arm64, Architecture::x86_64}) {
    auto verdict = UpdateMachO::validate(bytes, architecture);
    // A table read two slices at a time gets the verdict of one read whole.
    auto batched = UpdateMachO::validate(bytes, architecture, 2);
    require(verdict.ok() == batched.ok() && (verdict.ok() || verdict.error() == batched.error()),
            "the verdict does not depend on the batch size");
    if (verdict) {
      require(announces(bytes, architecture), "accepted file names the processor");
      continue;
    }
    require(verdict.error() == UpdateMachO::ValidationError::malformed ||
                verdict.error() == UpdateMachO::ValidationError::incompatible,
            "bytes are judged malformed or incompatible");
    // Validity does not depend on the processor asked for.
    if (verdict.error() == UpdateMachO::ValidationError::incompatible) {
      const Architecture other =
          architecture == Architecture::arm64 ? Architecture::x86_64 : Architecture::arm64;
      auto otherVerdict = UpdateMachO::validate(bytes, other);
      require(
          otherVerdict.ok() || otherVerdict.error() == UpdateMachO::ValidationError::incompatible,
          "an incompatible file is valid for every processor");
    }
  }
  return 0;
}
