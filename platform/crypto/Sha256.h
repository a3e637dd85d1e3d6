// SHA-256 (FIPS 180-4), whole buffers at once or streamed in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vexilo::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`, or nullopt if the library fails (it does not for
// SHA-256 in practice, but an allocation failure must not look like a digest).
std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal text of any byte sequence: 64 digits for a digest.
std::string hexLower(std::span<const std::uint8_t> bytes);

// Streaming hasher for data that does not fit in memory (files, downloads).
// Feed it with update() in any number of pieces, then call finish() once.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // False once anything failed; a failed hasher never yields a digest.
  bool update(std::span<const std::uint8_t> bytes);
  // The digest of everything fed so far. The hasher is spent afterwards:
  // further update() or finish() calls fail.
  std::optional<Sha256Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexilo::platform
