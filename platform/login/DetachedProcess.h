// Starting another program, such as a settings tool, without a shell and
// without tying it to this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::platform {

// Starts argv[0], an absolute path, with exactly these arguments and this
// process's environment, in a session of its own with standard input and
// output on /dev/null. Returns once the program has been started (not when it
// ends): false when it could not be. Nothing is left for this process to reap.
bool runDetached(const std::vector<std::string>& argv);

// The executable file `name` in the first absolute directory of `searchPath`
// (a PATH-style list) that holds one. Empty and relative entries are skipped,
// so that the current directory never supplies a program.
std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 std::string_view searchPath);

}  // namespace vexilo::platform
