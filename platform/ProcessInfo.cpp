#include "platform/ProcessInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace vexilo::platform {

pid_t processIdentifier() {
  return ::getpid();
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) {
    return home;
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    return pw->pw_dir;
  }
  return "/";
}

std::string temporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) {
    return tmp;
  }
  return "/tmp";
}

std::string cachesDirectory() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') {
    return cache;
  }
  return homeDirectory() + "/.cache";
}

std::string operatingSystemVersionString() {
  utsname u{};
  if (::uname(&u) != 0) {
    return "Linux";
  }
  return std::string(u.sysname) + " " + u.release;
}

OperatingSystemVersion parseKernelRelease(const std::string& release) {
  long parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int field = 0; field < 3; ++field) {
    if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) {
      break;
    }
    long value = 0;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
      if (value < 100000000) {
        value = value * 10 + (release[i] - '0');
      }
      ++i;
    }
    parts[field] = value;
    if (i >= release.size() || release[i] != '.') {
      break;
    }
    ++i;
  }
  return {parts[0], parts[1], parts[2]};
}

OperatingSystemVersion operatingSystemVersion() {
  utsname u{};
  if (::uname(&u) != 0) {
    return {};
  }
  return parseKernelRelease(u.release);
}

}  // namespace vexilo::platform
