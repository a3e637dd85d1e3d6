// Runs a program to its end and captures what it printed.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexilo::test {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// `environment` entries are set (or, with an empty optional-like value "\x01unset",
// removed) on top of this process's environment.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {});

inline const char* kUnset = "\x01unset";

// In a freshly forked child: applies `environment` as runProcess does and
// replaces the process with `argv`; exits with 127 when that fails.
[[noreturn]] void execChild(const std::vector<std::string>& argv,
                            const std::map<std::string, std::string>& environment);

}  // namespace vexilo::test
