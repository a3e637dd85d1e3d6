// Starting another program, such as a settings tool, without a shell and
// without tying it to this process.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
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

// A settings program of one desktop, as XDG_CURRENT_DESKTOP names the desktop.
struct DesktopProgram {
  std::string_view desktop;
  std::string_view program;
  std::string_view argument;  // empty: none
};

// The command line of the first installed program of the running desktop
// (`currentDesktop` lists names, most specific first, ":" between), else of
// the first installed program in `programs`; nothing when none is installed.
std::optional<std::vector<std::string>> desktopProgramCommand(
    std::span<const DesktopProgram> programs, std::string_view currentDesktop,
    std::string_view searchPath);

}  // namespace vexilo::platform
