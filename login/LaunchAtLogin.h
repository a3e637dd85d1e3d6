// The launch-at-login state: the application's own login item and a legacy
// launch agent that an earlier installation may have left, condensed into one
// snapshot. Reading it changes nothing; it is read afresh every time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/login/LoginItemService.h"

namespace vexilo {

enum class LaunchAtLoginState {
  legacyAgent,
  legacyConflict,
  enabled,
  requiresApproval,
  notRegistered,
  unknown,
};

// The value's name, as the command line, the log and the doctor report print it.
std::string_view stateName(LaunchAtLoginState state);

struct LaunchAtLoginSnapshot {
  LaunchAtLoginState state = LaunchAtLoginState::unknown;
  std::string serviceStatusText;
  // Absent when there is no legacy file.
  std::optional<std::string> legacyPlistPath;
  // "absent" when there is no legacy file.
  std::string legacyStatusText;
  std::string detail;
  // The same explanation for the user, in the desktop's own words: it names
  // the autostart entry by its path. The command line keeps `detail`, which
  // scripts and support read.
  std::string userDetail;

  friend bool operator==(const LaunchAtLoginSnapshot&, const LaunchAtLoginSnapshot&) = default;
};

// What the state is read from. The running program's comes from
// mainLoginSystem(); tests stand in their own.
struct LoginSystem {
  platform::LoginItemService& service;
  // CFBundleIdentifier as the bundle holds it: absent, empty or a text.
  std::optional<std::string> bundleIdentifier;
  std::filesystem::path homeDirectory;
};

// The running program's bundle, the user's home and the system's login item.
LoginSystem mainLoginSystem();

// The files whose change may change the snapshot: the service's own and the
// legacy agent's property list.
std::vector<std::filesystem::path> launchAtLoginStateFiles(const LoginSystem& system);

// 0 "notRegistered", 1 "enabled", 2 "requiresApproval", 3 "notFound", any
// other value "unknown(<value>)".
std::string serviceStatusText(long status);

// ~/Library/LaunchAgents/<bundle identifier>.plist; absent without a
// non-empty identifier. Whether the file exists is not looked at.
std::optional<std::filesystem::path> legacyAgentPlistURL(const LoginSystem& system);
std::optional<std::filesystem::path> legacyAgentPlistURL();

LaunchAtLoginSnapshot launchAtLoginSnapshot(const LoginSystem& system);
LaunchAtLoginSnapshot launchAtLoginSnapshot();

// The line the interactive launch logs about the state:
// "autostart state=<name> sm=<status> legacy=<path|none> legacyStatus=<status>".
std::string autostartLaunchLogLine(const LaunchAtLoginSnapshot& snapshot);

}  // namespace vexilo
