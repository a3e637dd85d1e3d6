// The diagnostic log: one stamped line per event, appended to
// ~/Library/Logs/Vexilo.log. Never fails towards its caller.
//
// Every part writes through logLine. The executable defines it (Log.cpp:
// the one writer of the process); a loaded module defines it as a hand-over
// to the executable's writer, which it receives through its C entry, so that
// two copies of the writer never share the file.
#pragma once

#include <string_view>

namespace vexilo {

// Any thread. The file is opened by the first line written; a file larger than
// logSizeLimitAtOpen is discarded at that moment and a new one begun.
void logLine(std::string_view message);
// Closes the file; a later logLine opens it again.
void closeLog();

inline constexpr long long logSizeLimitAtOpen = 524288;

// Where the executable's lines go instead of the file, or nothing for the
// file. Tests record lines with it. Any thread.
using LogSink = void (*)(std::string_view message);
void setLogSink(LogSink sink);

}  // namespace vexilo
