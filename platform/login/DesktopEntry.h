// Desktop Entry files, as freedesktop session managers read them from the
// autostart folder.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexilo::platform {

// The Exec value that starts exactly `program`, with no arguments, whatever
// characters its path holds: the path quoted by the Exec rules, then written
// with the escapes of a string value. nullopt for a path that no desktop entry
// can carry (not UTF-8, or holding control characters).
std::optional<std::string> desktopExecValue(std::string_view program);

// The keys of the "Desktop Entry" group with their values as written
// (escapes kept, blanks around "=" dropped). A key given twice keeps its last
// value, as the common readers do.
std::map<std::string, std::string> desktopEntryKeys(std::string_view text);

}  // namespace vexilo::platform
