// The command line: the one-shot modes in a fixed order, else the
// interactive indicator.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo {

enum class Mode {
  version,
  help,
  doctor,
  checkUpdate,
  installUpdate,
  autostartStatus,
  enableLogin,
  disableLogin,
  interactive,
};

// The first mode, in the fixed order, whose argument appears anywhere among
// `arguments` (the program path included); interactive when none does.
Mode selectMode(const std::vector<std::string>& arguments);

// The value after the first "--feed", if that argument is not the last.
std::optional<std::string> feedArgument(const std::vector<std::string>& arguments);

std::string versionLine();

// What "--help" and "-h" print: every mode and option, in the order in which
// modes win.
std::string_view usageText();

// Runs `mode`, writing its lines to `out`, and returns the process status.
int runMode(Mode mode, const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace vexilo
