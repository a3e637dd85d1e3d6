#include "platform/TextEncoding.h"

#include <locale.h>

#include <clocale>
#include <cstdint>
#include <cwchar>
#include <utility>

namespace vexilo::platform {

namespace {

// Decodes with the C library's own UTF-8 locale rather than the process's,
// which may be anything (or "C") depending on how the program was started.
// The locale is made once: making it loads the locale's files, which cost
// far more than any text checked here.
class Utf8Decoder {
 public:
  Utf8Decoder() : previous_(utf8() ? ::uselocale(utf8()) : static_cast<locale_t>(0)) {}
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;
  ~Utf8Decoder() {
    if (usable()) {
      ::uselocale(previous_);
    }
  }

  bool usable() const { return previous_ != static_cast<locale_t>(0); }

  // The length of the well-formed character at `at` and its value, or a
  // length of 0 when the bytes there are not one.
  std::pair<std::size_t, char32_t> next(std::string_view text, std::size_t at) const {
    std::mbstate_t state{};
    wchar_t wide = 0;
    const std::size_t n = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
    // glibc still decodes the five- and six-byte forms and four-byte ones
    // beyond U+10FFFF, which UTF-8 no longer has; libplist's and GLib's
    // readers do not take them.
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) ||
        static_cast<std::uint32_t>(wide) > 0x10FFFF) {
      return {0, 0};
    }
    return {n == 0 ? 1 : n, static_cast<char32_t>(wide)};
  }

 private:
  static locale_t utf8() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
  }

  locale_t previous_;
};

void appendHex(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  for (char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    out += "\\x";
    out += digits[value >> 4];
    out += digits[value & 0xF];
  }
}

}  // namespace

bool isUtf8(std::string_view text) {
  const Utf8Decoder decoder;
  if (!decoder.usable()) {
    return false;
  }
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = decoder.next(text, at).first;
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

std::string printable(std::string_view bytes) {
  const Utf8Decoder decoder;
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Without the locale only ASCII is known to be well-formed.
    const auto byte = static_cast<unsigned char>(bytes[at]);
    auto [length, c] = decoder.usable() ? decoder.next(bytes, at)
                       : byte < 0x80    ? std::pair<std::size_t, char32_t>{1, byte}
                                        : std::pair<std::size_t, char32_t>{0, 0};
    if (length == 0) {
      // One byte at a time, so that what follows a broken sequence is
      // judged on its own.
      appendHex(out, bytes.substr(at, 1));
      ++at;
      continue;
    }
    const std::string_view character = bytes.substr(at, length);
    at += length;
    if (c == U'\\') {
      out += "\\\\";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      appendHex(out, character);
    } else {
      out += character;
    }
  }
  return out;
}

}  // namespace vexilo::platform
