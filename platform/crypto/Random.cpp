/*
 * Draws bytes from OpenSSL's generator through randomBytes, which returns nullopt rather than
 * partial output on failure. randomUuid sets the version and variant bits in sixteen such bytes,
 * and Uuid::text formats them.
 */
#include "platform/crypto/Random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace vexilo::platform {

std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count) {
  // RAND_bytes takes an int count, so anything above INT_MAX is refused rather than truncated.
  if (count > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(count);
  // A count of zero needs no generator call, so an empty vector is returned.
  if (count == 0) {
    return bytes;
  }
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return bytes;
}

std::string Uuid::text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups: the first 4 bytes make the
    // first 8 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out += '-';
    }
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

std::optional<Uuid> randomUuid() {
  auto random = randomBytes(16);
  if (!random) {
    return std::nullopt;
  }
  Uuid uuid;
  std::copy(random->begin(), random->end(), uuid.bytes.begin());
  // Version 4 in the high nibble of byte 6, variant 10 in the top bits of byte 8.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace vexilo::platform
