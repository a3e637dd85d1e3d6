// The system's login-item facility as launch at login uses it: the running
// application's own login item, and the status of a legacy launch agent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexilo::platform {

// Status values, the same for the application's item and for a legacy agent.
// Other values may be reported and must be handled.
inline constexpr long loginItemNotRegistered = 0;
inline constexpr long loginItemEnabled = 1;
inline constexpr long loginItemRequiresApproval = 2;
inline constexpr long loginItemNotFound = 3;

// Failures carry the service-management facility's codes and domain, so that
// scripts and support staff read the same numbers on every system.
inline constexpr const char* loginItemErrorDomain = "SMAppServiceErrorDomain";
inline constexpr long loginItemErrorInternalFailure = 2;
inline constexpr long loginItemErrorInvalidSignature = 3;
inline constexpr long loginItemErrorServiceUnavailable = 7;
inline constexpr long loginItemErrorJobPlistNotFound = 8;
inline constexpr long loginItemErrorInvalidPlist = 10;
inline constexpr long loginItemErrorLaunchDeniedByUser = 11;

struct LoginItemError {
  long code = 0;
  std::string domain;
  std::string description;

  friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

class LoginItemService {
 public:
  virtual ~LoginItemService() = default;

  // The application's login item.
  virtual long status() = 0;
  // nullopt on success.
  virtual std::optional<LoginItemError> registerMainApp() = 0;
  virtual std::optional<LoginItemError> unregisterMainApp() = 0;

  // A legacy launch agent, given the path of its property list. Only read.
  virtual long statusForLegacyURL(const std::filesystem::path& plist) = 0;

  // Opens the desktop's settings for programs started at login. False when
  // nothing could be opened.
  virtual bool openSystemSettingsLoginItems() = 0;

  // The files whose change (by anyone) may change status(); none where the
  // facility keeps its state elsewhere.
  virtual std::vector<std::filesystem::path> stateFiles() { return {}; }

  // Where the application's login item lives, as the user can find it (the
  // autostart entry's path); nullopt where it has no such place.
  virtual std::optional<std::filesystem::path> itemPath() const { return std::nullopt; }
};

// The login item of the running program (its bundle, the current user). For
// the program's edge only (mainLoginSystem): one per process, as the file it
// stands for.
LoginItemService& mainAppLoginItemService();

}  // namespace vexilo::platform
