// Text checks that the light modes need without ICU (which the main
// executable does not load).
#pragma once

#include <string_view>

namespace vexilo::platform {

// Whether `text` is well-formed UTF-8, decoded with the C library's own
// UTF-8 locale. A NUL byte counts as a character.
bool isUtf8(std::string_view text);

}  // namespace vexilo::platform
