// The private directory a download is staged in.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vexilo {

inline constexpr std::string_view stagingDirectoryPrefix = "vexilo-update-";
inline constexpr std::size_t stagingDirectoryRandomCharacters = 8;

// Creates "vexilo-update-" followed by eight random letters and digits in
// `base`, mode 0700, atomically and exclusively: a name someone already took
// (a directory, a file, a link) is never reused. nullopt when no directory
// could be made.
std::optional<std::filesystem::path> createStagingDirectory(const std::filesystem::path& base);

}  // namespace vexilo
