#include "app/EntryPoint.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/Module.h"
#include "login/LoginModes.h"

namespace vexilo {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 2;

struct ModeArgument {
  std::string_view argument;
  Mode mode;
};

// The order of this table is the order in which modes win.
constexpr std::array<ModeArgument, 7> kModeArguments{{
    {"--version", Mode::version},
    {"--doctor", Mode::doctor},
    {"--check-update", Mode::checkUpdate},
    {"--install-update", Mode::installUpdate},
    {"--autostart-status", Mode::autostartStatus},
    {"--enable-login", Mode::enableLogin},
    {"--disable-login", Mode::disableLogin},
}};

int runVersion(std::ostream& out) {
  out << versionLine() << '\n';
  return kSuccess;
}

}  // namespace

Mode selectMode(const std::vector<std::string>& arguments) {
  for (const auto& [argument, mode] : kModeArguments) {
    if (std::find(arguments.begin(), arguments.end(), argument) != arguments.end()) {
      return mode;
    }
  }
  return Mode::interactive;
}

std::optional<std::string> feedArgument(const std::vector<std::string>& arguments) {
  auto feed = std::find(arguments.begin(), arguments.end(), "--feed");
  if (feed == arguments.end() || std::next(feed) == arguments.end()) {
    return std::nullopt;
  }
  return *std::next(feed);
}

std::string versionLine() {
  return std::string("Vexilo ") + vxVersion + " (build " + std::to_string(vxBuild) +
         ", Command+Space switcher)";
}

int runMode(Mode mode, const std::vector<std::string>& arguments, std::ostream& out) {
  (void)arguments;
  switch (mode) {
    case Mode::version:
      return runVersion(out);
    case Mode::autostartStatus:
      return runAutostartStatus(mainLoginSystem(), out);
    case Mode::enableLogin:
      return runEnableLogin(mainLoginSystem(), out);
    case Mode::disableLogin:
      return runDisableLogin(mainLoginSystem(), out);
    case Mode::doctor:
    case Mode::checkUpdate:
    case Mode::installUpdate:
    case Mode::interactive:
      // Not available in this build yet: fail quietly rather than pretend.
      return kFailure;
  }
  return kFailure;
}

}  // namespace vexilo
