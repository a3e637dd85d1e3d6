#include "platform/utf8/Utf8.h"

#include <unicode/ustring.h>

#include <cstdint>

namespace vexilo::platform {

bool isValidUtf8(std::string_view bytes) {
  // ICU counts lengths in int32_t.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return false;
  }
  // Pre-flighting (no destination) converts nothing but still reports the
  // first ill-formed sequence.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
         U_SUCCESS(status);
}

}  // namespace vexilo::platform
