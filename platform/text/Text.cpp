/*
 * Converts UTF-8 to ICU strings for root-locale case mapping, default case folding and NFC, and
 * walks the raw bytes with ICU's UTF-8 macros for trimming, decoding and encoding. Ill-formed
 * input is replaced with U+FFFD rather than rejected, except in isNFC, which answers false for it.
 */
#include "platform/text/Text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vexilo::platform {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// ICU replaces each ill-formed sequence with U+FFFD during this conversion.
icu::UnicodeString fromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool isSpaceOrTab(UChar32 c) {
  // Tab is category Cc, not Zs, so it needs its own test; line feed is neither and is never
  // trimmed.
  return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

std::string lowercased(std::string_view utf8) {
  icu::UnicodeString text = fromUtf8(utf8);
  // The root locale selects the language-independent mappings.
  text.toLower(icu::Locale::getRoot());
  return toUtf8(text);
}

std::string uppercased(std::string_view utf8) {
  icu::UnicodeString text = fromUtf8(utf8);
  text.toUpper(icu::Locale::getRoot());
  return toUtf8(text);
}

std::string_view trimmingSpacesAndTabs(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (!isSpaceOrTab(c)) {
      break;
    }
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (!isSpaceOrTab(c)) {
      break;
    }
    end = previous;
  }
  return utf8.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::u32string scalars(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  std::u32string out;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and steps past it, so each such
    // sequence becomes one U+FFFD.
    out.push_back(c < 0 ? replacementCharacter : static_cast<char32_t>(c));
  }
  return out;
}

std::string utf8(std::u32string_view scalars) {
  std::string out;
  for (char32_t c : scalars) {
    // U8_APPEND_UNSAFE checks nothing, so only a real scalar may reach it; the buffer holds the
    // longest encoding.
    if (c > 0x10FFFF || U_IS_SURROGATE(c)) {
      c = replacementCharacter;
    }
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t used = 0;
    U8_APPEND_UNSAFE(buffer, used, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(used));
  }
  return out;
}

namespace {

const icu::Normalizer2* nfcNormalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  // Null when ICU cannot load its NFC data; both callers handle that.
  return U_SUCCESS(status) ? normalizer : nullptr;
}

bool isWellFormed(std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isNFC(std::string_view utf8) {
  const icu::Normalizer2* normalizer = nfcNormalizer();
  // Checked first because fromUtf8 would turn bad bytes into U+FFFD, which is itself NFC, so
  // ill-formed text would pass.
  if (normalizer == nullptr || !isWellFormed(utf8)) {
    return false;
  }
  UErrorCode status = U_ZERO_ERROR;
  const bool normalized = normalizer->isNormalized(fromUtf8(utf8), status);
  return U_SUCCESS(status) && normalized;
}

std::string nfc(std::string_view utf8) {
  const icu::Normalizer2* normalizer = nfcNormalizer();
  icu::UnicodeString text = fromUtf8(utf8);
  if (normalizer == nullptr) {
    // Without a normalizer, ill-formed sequences are still replaced, but nothing is composed.
    return toUtf8(text);
  }
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString composed = normalizer->normalize(text, status);
  return toUtf8(U_SUCCESS(status) ? composed : text);
}

std::string caseFolded(std::string_view utf8) {
  icu::UnicodeString text = fromUtf8(utf8);
  text.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(text);
}

bool containsControlOrFormat(std::string_view utf8) {
  // Decoding through scalars turns ill-formed bytes into U+FFFD (category So), so they alone never
  // count.
  for (char32_t c : scalars(utf8)) {
    const int8_t category = u_charType(static_cast<UChar32>(c));
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) {
      return true;
    }
  }
  return false;
}

}  // namespace vexilo::platform
