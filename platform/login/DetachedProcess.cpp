#include "platform/login/DetachedProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/UniqueFd.h"

extern char** environ;

namespace vexilo::platform {

bool runDetached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
    return false;
  }
  // Everything the children need is prepared here: between fork and exec only
  // async-signal-safe calls are allowed, as other threads may hold locks.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it, and the parent reads end of file.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return false;
  }
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  pid_t child = ::fork();
  if (child < 0) {
    return false;
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) {
      // The intermediate child ends at once, so the program is adopted by init
      // and never becomes a zombie of ours.
      ::_exit(grandchild < 0 ? 1 : 0);
    }
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execve(args[0], args.data(), environ);
    int error = errno;
    [[maybe_unused]] ssize_t n = ::write(fds[1], &error, sizeof error);
    ::_exit(127);
  }
  writeEnd.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(readEnd.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 std::string_view searchPath) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  while (true) {
    auto colon = searchPath.find(':');
    std::string_view dir = searchPath.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    searchPath.remove_prefix(colon + 1);
  }
}

std::optional<std::vector<std::string>> desktopProgramCommand(
    std::span<const DesktopProgram> programs, std::string_view currentDesktop,
    std::string_view searchPath) {
  auto command = [](const std::filesystem::path& program, std::string_view argument) {
    std::vector<std::string> argv{program.string()};
    if (!argument.empty()) {
      argv.emplace_back(argument);
    }
    return argv;
  };
  // The running desktop's own program first, in the order it names itself.
  std::string_view desktops = currentDesktop;
  while (!desktops.empty()) {
    auto colon = desktops.find(':');
    std::string_view desktop = desktops.substr(0, colon);
    for (const auto& row : programs) {
      if (row.desktop != desktop) {
        continue;
      }
      if (auto program = findProgram(row.program, searchPath)) {
        return command(*program, row.argument);
      }
    }
    desktops = colon == std::string_view::npos ? std::string_view() : desktops.substr(colon + 1);
  }
  for (const auto& row : programs) {
    if (auto program = findProgram(row.program, searchPath)) {
      return command(*program, row.argument);
    }
  }
  return std::nullopt;
}

}  // namespace vexilo::platform
