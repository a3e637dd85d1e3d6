// Unicode text operations on UTF-8 strings. Mappings are the Unicode default
// ones, never the user's locale: a Turkish or Lithuanian session must see the
// same text as everyone else when the program compares it with fixed keys.
#pragma once

#include <string>
#include <string_view>

namespace vexilo::platform {

// Full default case mappings (one character may become several, as "ß" gives
// "SS"). Ill-formed UTF-8 sequences come out as U+FFFD.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);

// The text without leading and trailing space separators (general category
// Zs, which includes U+00A0 and U+3000) and tabs. Line breaks and other
// control characters are kept.
std::string_view trimmingSpacesAndTabs(std::string_view utf8);

// The Unicode scalar values of the text; ill-formed sequences become U+FFFD.
std::u32string scalars(std::string_view utf8);
// The UTF-8 form of scalar values. Values that are not scalars (surrogates,
// anything above U+10FFFF) become U+FFFD.
std::string utf8(std::u32string_view scalars);

// Normalization form C (canonical decomposition, then canonical
// composition). Ill-formed UTF-8 sequences come out as U+FFFD, so such input
// is never already NFC.
bool isNFC(std::string_view utf8);
std::string nfc(std::string_view utf8);

// Full default case folding (Unicode's CaseFolding.txt, status C and F), the
// language-independent folding: "Straße" and "STRASSE" fold alike.
std::string caseFolded(std::string_view utf8);

// Whether any character has general category Cc (control, such as tab or
// DEL) or Cf (format, such as U+200E or U+FEFF).
bool containsControlOrFormat(std::string_view utf8);

}  // namespace vexilo::platform
