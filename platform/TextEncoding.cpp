#include "platform/TextEncoding.h"

#include <locale.h>

#include <clocale>
#include <cstdint>
#include <cwchar>

namespace vexilo::platform {

// Decodes with the C library's own UTF-8 locale rather than the process's,
// which may be anything (or "C") depending on how the program was started.
// The locale is made once: making it loads the locale's files, which cost
// far more than any text checked here.
bool isUtf8(std::string_view text) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) {
    return false;
  }
  locale_t previous = ::uselocale(utf8);
  std::mbstate_t state{};
  bool valid = true;
  std::size_t at = 0;
  while (at < text.size()) {
    wchar_t wide = 0;
    std::size_t n = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    // glibc still decodes the five- and six-byte forms and four-byte ones
    // beyond U+10FFFF, which UTF-8 no longer has; libplist's and GLib's
    // readers do not take them.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) ||
        static_cast<std::uint32_t>(wide) > 0x10FFFF) {
      valid = false;
      break;
    }
    at += n == 0 ? 1 : n;
  }
  ::uselocale(previous);
  return valid;
}

}  // namespace vexilo::platform
