// The private directory a download is staged in.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vexilo {

inline constexpr std::string_view stagingDirectoryPrefix = "vexilo-update-";
inline constexpr std::size_t stagingDirectoryRandomCharacters = 8;
// The one file a download puts into its directory.
inline constexpr std::string_view stagingImageName = "image.dmg";

// Creates "vexilo-update-" followed by eight random letters and digits in
// `base`, mode 0700, atomically and exclusively: a name someone already took
// (a directory, a file, a link) is never reused. nullopt when no directory
// could be made.
std::optional<std::filesystem::path> createStagingDirectory(const std::filesystem::path& base);

// A download folder is stale once neither it nor its image has changed for
// this long: no download runs for more than minutes.
inline constexpr std::chrono::hours staleStagingAge{24};

// Removes from `base` the download folders that earlier runs left behind:
// a directory (never a link) owned by this user, named as
// createStagingDirectory names them, unchanged for staleStagingAge before
// `now`, holding nothing or only a regular "image.dmg" of this user's that
// is as old. Nothing else is touched, inside such a folder or beside it;
// each object is removed only while its name still leads to the object
// that was looked at. Errors are ignored: what cannot be checked stays.
void removeStaleStagingDirectories(
    const std::filesystem::path& base,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace vexilo
