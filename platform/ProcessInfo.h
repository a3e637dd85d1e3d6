// Facts about the running process and system.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace vexilo::platform {

struct OperatingSystemVersion {
  long major = 0;
  long minor = 0;
  long patch = 0;
  friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

pid_t processIdentifier();
// HOME, so that tests can run in a temporary home; the password database
// only when HOME is unset or empty.
std::string homeDirectory();
// TMPDIR when set and not empty, else /tmp.
std::string temporaryDirectory();
// The user's cache directory: XDG_CACHE_HOME when it is an absolute path
// (the XDG rule ignores anything else), else ~/.cache.
std::string cachesDirectory();
// The soft limit on this process's open descriptors, raised first to
// `wanted` where it is lower, as far as the hard limit allows. 0 when the
// limit cannot be read; `wanted` or more when it is unlimited.
unsigned long long openDescriptorLimit(unsigned long long wanted);
// Human-readable system version: the distribution's name and the kernel,
// for example "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-27-amd64".
std::string operatingSystemVersionString();
// The PRETTY_NAME value of os-release text, unquoted; nothing when absent or empty.
std::optional<std::string> osReleasePrettyName(const std::string& text);
// The kernel release as (major, minor, patch): 6.1.0 for "6.1.0-27-amd64".
OperatingSystemVersion operatingSystemVersion();
// The leading numeric components of a release text; missing ones are 0.
OperatingSystemVersion parseKernelRelease(const std::string& release);

}  // namespace vexilo::platform
