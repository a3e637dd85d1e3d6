// Values the whole program shares. The constants are for every part; the
// variables exist in the executable only, set up once at start before the
// command line is read (a loaded module gets what it needs through its C
// entry).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/UniqueFd.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {

// Formats a moment as the ISO 8601 internet date-time in UTC, whole seconds:
// 2026-12-16T05:09:00Z.
class LogStampFormatter {
 public:
  std::string string(std::time_t moment) const;
};

extern std::string logDirectory;
extern std::string logFilePath;
extern LogStampFormatter logStampFormatter;
// The open log file, or none (-1). Guarded by the log's own lock (see
// Log.cpp); owned, so that setting it anew closes the file it held.
extern UniqueFd logFD;

inline constexpr const char* vxVersion = build::version;
inline constexpr int vxBuild = build::buildNumber;
inline constexpr const char* firstRunKey = "FirstRunShown";
// Set once the notice that the desktop keeps Super+Space to itself has been
// shown: it is the same at every start there, so it is shown once per user.
inline constexpr const char* desktopShortcutNoticeKey = "DesktopShortcutNoticeShown";
// On: each window keeps its own layout (off by default).
inline constexpr const char* perWindowLayoutKey = "VXLayoutPerWindow";
inline constexpr const char* autosaveName = "FlagIndicator";
inline constexpr const char* preferredPositionKey = "NSStatusItem Preferred Position FlagIndicator";
inline constexpr double flagHeight = 22.0;
inline constexpr double flagMaxWidth = 32.0;
inline constexpr std::uint32_t hotKeySignature = (std::uint32_t{'V'} << 24) |
                                                 (std::uint32_t{'X'} << 16) |
                                                 (std::uint32_t{'W'} << 8) | std::uint32_t{'T'};

// The process's arguments, program path first.
extern std::vector<std::string> arguments;

// Sets the values above in their fixed order. `home` is the user's home directory.
void initializeProgramValues(const std::string& home, std::vector<std::string> args);

}  // namespace vexilo
