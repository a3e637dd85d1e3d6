// The command line's words: which mode the arguments select, and the feed
// address they name.
#pragma once

#include <optional>
#include <string>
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

}  // namespace vexilo
