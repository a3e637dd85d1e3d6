// The layout names an X server keeps about its keyboard, read without a
// connection: the _XKB_RULES_NAMES property's text and a keymap's symbols
// name, both of which any client can set.
#pragma once

#include <string>
#include <vector>

#include "platform/layouts/LayoutIdentifiers.h"

namespace vexilo::platform::x11 {

using platform::LayoutSpec;
using platform::layoutIdentifiers;

// The layouts of `setxkbmap -layout us,ru -variant ,phonetic` as the
// _XKB_RULES_NAMES property keeps them: rules, model, layout, variant and
// options, each ended by a NUL byte.
std::vector<LayoutSpec> layoutsFromRulesNames(const std::string& property);
// The layouts named in a keymap's symbols ("pc+us+ru:2+de:3+inet(evdev)"),
// by group; groups the name does not mention are left empty.
std::vector<LayoutSpec> layoutsFromSymbolsName(const std::string& symbols, int groupCount);

}  // namespace vexilo::platform::x11
