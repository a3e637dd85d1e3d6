// Text checks that the light modes need without ICU (which the main
// executable does not load).
#pragma once

#include <string>
#include <string_view>

namespace vexilo::platform {

// Whether `text` is well-formed UTF-8, decoded with the C library's own
// UTF-8 locale. A NUL byte counts as a character.
bool isUtf8(std::string_view text);

// The bytes as one line that shows every byte: control characters (C0, DEL
// and the C1 range) and each byte that is not part of well-formed UTF-8
// become "\xHH" ("\n", "\r" and "\t" for the common three), and a
// backslash becomes "\\", so that no escape can be forged. For names and
// paths that come from outside, before they are printed or logged: a name
// with a line break must not read as two records, nor an ESC in one move a
// terminal's cursor over what came before.
std::string printable(std::string_view bytes);

}  // namespace vexilo::platform
