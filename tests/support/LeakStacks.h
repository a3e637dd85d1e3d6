// Whole allocation stacks for a program a test starts, under LeakSanitizer.
//
// The quick unwinder follows frame pointers, and the toolkit's libraries are
// built without them, so a stack that enters Qt ends there. An entry of
// support/lsan-suppressions.txt that names a toolkit function matches only a
// stack that reaches that function: a program that makes such an allocation
// runs with the full unwinder. It is slow, so only those programs do.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

namespace vexilo::test {

// Gives `environment` this process's leak-checker options with whole stacks.
// Outside a sanitizer build (no LSAN_OPTIONS) it adds nothing.
inline void useWholeLeakStacks(std::map<std::string, std::string>& environment) {
  if (const char* options = std::getenv("LSAN_OPTIONS")) {
    environment["LSAN_OPTIONS"] = std::string(options) + ":fast_unwind_on_malloc=0";
  }
}

}  // namespace vexilo::test
