// The diagnostic log: one stamped line per event, appended to
// ~/Library/Logs/Vexilo.log. Never fails towards its caller.
#pragma once

#include <string_view>

namespace vexilo {

// Any thread. The file is opened by the first line written; a file larger than
// logSizeLimitAtOpen is discarded at that moment and a new one begun.
void logLine(std::string_view message);
// Closes the file; a later logLine opens it again.
void closeLog();

inline constexpr long long logSizeLimitAtOpen = 524288;

}  // namespace vexilo
