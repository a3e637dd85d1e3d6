// UTF-8 well-formedness (Unicode's definition: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated sequences).
#pragma once

#include <string_view>

namespace vexilo::platform {

bool isValidUtf8(std::string_view bytes);

}  // namespace vexilo::platform
