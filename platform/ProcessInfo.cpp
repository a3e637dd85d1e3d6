/*
 * Reads process and system facts from the environment, the password database, resource limits,
 * uname and os-release. The parsers osReleasePrettyName and parseKernelRelease take plain text.
 * operatingSystemVersionString and operatingSystemVersion feed them the real files and kernel
 * release.
 */
#include "platform/ProcessInfo.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace vexilo::platform {

pid_t processIdentifier() {
  return ::getpid();
}

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) {
    return home;
  }
  // Used only when HOME is unset or empty; the result is "/" when the user has no entry either.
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
  // A relative XDG_CACHE_HOME is ignored just like an empty one, because the first character must
  // be '/'.
  if (cache && *cache == '/') {
    return cache;
  }
  return homeDirectory() + "/.cache";
}

std::optional<std::string> osReleasePrettyName(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::optional<std::string> name;
  // Every PRETTY_NAME line is read, so the last one wins.
  while (std::getline(lines, line)) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (line.compare(0, key.size(), key) != 0) {
      continue;
    }
    std::string value = line.substr(key.size());
    // Shell-style quoting: a quoted value loses its quotes and the
    // backslashes before ", $, ` and \.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      char quote = value.front();
      std::string unquoted;
      for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // Inside double quotes a backslash is dropped and the next character is kept as it is:
        // "a\"b" becomes a"b. The i + 2 bound keeps a backslash right before the closing quote as
        // a literal. Single-quoted values are copied without change.
        if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) {
          ++i;
        }
        unquoted += value[i];
      }
      value = unquoted;
    }
    name = value;
  }
  // An empty value, quoted or not, counts as absent.
  if (name && name->empty()) {
    return std::nullopt;
  }
  return name;
}

unsigned long long openDescriptorLimit(unsigned long long wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  // Only a finite soft limit below `wanted` is raised, and the hard limit caps it: soft 1024, hard
  // 4096 and wanted 10240 give 4096.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted
                          ? static_cast<rlim_t>(wanted)
                          : limit.rlim_max;
    // If raising fails, the old soft limit is kept and returned.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    }
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<unsigned long long>(limit.rlim_cur);
}

std::string operatingSystemVersionString() {
  utsname u{};
  std::string kernel = ::uname(&u) == 0 ? std::string(u.sysname) + " " + u.release : "Linux";
  // The distribution's own name for itself, from os-release (the /etc copy
  // wins over the vendor's one).
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) {
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (auto name = osReleasePrettyName(text.str())) {
      return *name + ", " + kernel;
    }
    // The first readable file decides; when it holds no usable name, the vendor copy is not tried.
    break;
  }
  return kernel;
}

OperatingSystemVersion parseKernelRelease(const std::string& release) {
  long parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (int field = 0; field < 3; ++field) {
    // Parsing stops at the first non-digit: "6.1.0-27" gives 6, 1, 0 and "5.15" gives 5, 15, 0.
    if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) {
      break;
    }
    long value = 0;
    while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
      // Further digits are still consumed but ignored once the value reaches 10^8, which keeps it
      // below 10^9 so it cannot overflow.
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
    // A failed uname yields 0.0.0.
    return {};
  }
  return parseKernelRelease(u.release);
}

}  // namespace vexilo::platform
