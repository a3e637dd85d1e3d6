// The command line: the one-shot modes in a fixed order, else the
// interactive indicator.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"

namespace vexilo {

std::string versionLine();

// What "--help" and "-h" print: every mode and option, in the order in which
// modes win.
std::string_view usageText();

// Runs `mode`, writing its lines to `out`, and returns the process status.
int runMode(Mode mode, const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace vexilo
