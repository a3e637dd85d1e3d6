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

}  // namespace vexilo::platform
