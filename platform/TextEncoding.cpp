#include "platform/TextEncoding.h"

#include <locale.h>

#include <clocale>
#include <cwchar>

namespace vexilo::platform {

// Decodes with the C library's own UTF-8 locale rather than the process's,
// which may be anything (or "C") depending on how the program was started.
bool isUtf8(std::string_view text) {
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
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
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      valid = false;
      break;
    }
    at += n == 0 ? 1 : n;
  }
  ::uselocale(previous);
  ::freelocale(utf8);
  return valid;
}

}  // namespace vexilo::platform
