// Lines for the diagnostic log from code that sits below it. The program
// hands its log in at start; until then, and in a process that hands in
// none, the lines are dropped.
#pragma once

#include <string_view>

namespace vexilo::platform {

using DiagnosticSink = void (*)(std::string_view line);

// Any thread.
void setDiagnosticSink(DiagnosticSink sink);
void reportDiagnostic(std::string_view line);

}  // namespace vexilo::platform
