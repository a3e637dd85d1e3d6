/*
 * Moves the process into new network and mount namespaces, brings loopback up, then bind-mounts a
 * generated hosts file over /etc/hosts, in that order. Any failure returns its message with errno
 * text and leaves entered unset, so a later call starts again from unshare. After a success, later
 * calls only compare their host names with the recorded ones.
 */
#include "tests/support/PrivateNetwork.h"

#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace vexilo::test {

namespace {

// errno is read here, so this must be called right after the failing call, before anything else
// can change it.
std::string systemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A new network namespace's lo starts down; its flags are read and written back with IFF_UP added,
// keeping the rest. Returns empty on success.
std::string bringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return systemError("socket");
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string failure;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    failure = systemError("reading the flags of lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      failure = systemError("bringing lo up");
    }
  }
  ::close(fd);
  return failure;
}

// The hosts file is bind-mounted from an unlinked temporary file: the mount
// keeps it alive, and nothing is left on disk when the process ends.
std::string mountHostsFile(const std::vector<std::string>& hostNames) {
  std::string text = "127.0.0.1 localhost";
  for (const auto& name : hostNames) {
    text += " " + name;
  }
  text += "\n";
  char path[] = "/tmp/vexilo-hosts-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) {
    return systemError("mkstemp");
  }
  // A short write counts as a failure, the same as an error.
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  std::string failure;
  if (!written) {
    failure = "writing the hosts file failed";
  } else if (::mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
    failure = systemError("bind-mounting /etc/hosts");
  }
  ::unlink(path);
  return failure;
}

}  // namespace

// Only an effective uid of 0 counts.
bool mayMakeNamespaces() {
  return ::geteuid() == 0;
}

std::string enterPrivateLoopback(const std::vector<std::string>& hostNames) {
  // Set only after every step has succeeded.
  static std::optional<std::vector<std::string>> entered;
  if (entered) {
    return *entered == hostNames ? "" : "entered before with other host names";
  }
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return systemError("unshare");
  }
  // Mounts made from here on stay inside this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return systemError("making mounts private");
  }
  if (auto failure = bringLoopbackUp(); !failure.empty()) {
    return failure;
  }
  if (auto failure = mountHostsFile(hostNames); !failure.empty()) {
    return failure;
  }
  entered = hostNames;
  return "";
}

}  // namespace vexilo::test
