#include "platform/crypto/Random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace vexilo::platform {

std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count) {
  if (count > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(count);
  if (count == 0) {
    return bytes;
  }
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return bytes;
}

}  // namespace vexilo::platform
