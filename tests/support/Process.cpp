/*
 * Runs a program as a child, with stdin from /dev/null and stdout and stderr through two pipes.
 * Both pipes are read until end of file, and then the child is reaped. execChild applies the
 * environment overrides only in the forked child, so the test process's own environment is left as
 * it was.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vexilo::test {

void execChild(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& environment) {
  // A value equal to kUnset removes the variable; any other value is set, overwriting an inherited
  // one.
  for (const auto& [name, value] : environment) {
    if (value == kUnset) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  ::_exit(127);
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
  ProcessResult result;
  int outPipe[2];
  int errPipe[2];
  // If a pipe cannot be made, the default result comes back: status -1 and empty output.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    return result;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    execChild(argv, environment);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // Both pipes are drained in one poll loop, so a child that fills one pipe while writing the
  // other cannot block. POLLHUP is handled too, so a closed writer gives a read of 0; the fd is
  // then closed and set to -1, which poll ignores.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) {
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A child killed by a signal reports -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

}  // namespace vexilo::test
