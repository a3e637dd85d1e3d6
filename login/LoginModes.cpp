/*
 * The command-line modes for reading and switching launch at login. Each asks the login service
 * through `system`, and only after a successful call reads a fresh snapshot, so the printed state
 * is whatever the system reports after the change. Results go to `out` as key=value lines, and the
 * returned number becomes the process status.
 */
#include "login/LoginModes.h"

#include <string>

#include "core/Log.h"

namespace vexilo {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 2;

// One text of the error's code, domain and text, shared by the log line and the output so that
// both carry the same fields.
std::string errorFields(const platform::LoginItemError& error) {
  return "code=" + std::to_string(error.code) + " domain=" + error.domain +
         " text=" + error.description;
}

}  // namespace

int runAutostartStatus(const LoginSystem& system, std::ostream& out) {
  LaunchAtLoginSnapshot snapshot = launchAtLoginSnapshot(system);
  // A missing bundle identifier prints as "nil" and a missing legacy plist path as "none", so
  // every key always has a value.
  out << "bundle=" << system.bundleIdentifier.value_or("nil") << '\n';
  out << "state=" << stateName(snapshot.state) << '\n';
  out << "smStatus=" << snapshot.serviceStatusText << '\n';
  out << "legacyPlist=" << snapshot.legacyPlistPath.value_or("none") << '\n';
  out << "legacyStatus=" << snapshot.legacyStatusText << '\n';
  out << "detail=" << snapshot.detail << '\n';
  return kSuccess;
}

int runEnableLogin(const LoginSystem& system, std::ostream& out) {
  // A returned error means the call failed; an empty result means success, and only then is the
  // state read again.
  if (auto error = system.service.registerMainApp()) {
    logLine("enable-login failed " + errorFields(*error));
    out << "register=failed " << errorFields(*error) << '\n';
    return kFailure;
  }
  // Read after registering, so the line reports the state the system actually settled on, which
  // need not be enabled.
  LaunchAtLoginSnapshot snapshot = launchAtLoginSnapshot(system);
  std::string state(stateName(snapshot.state));
  logLine("enable-login ok sm=" + snapshot.serviceStatusText + " state=" + state);
  out << "register=ok smStatus=" << snapshot.serviceStatusText << " state=" << state << '\n';
  return kSuccess;
}

int runDisableLogin(const LoginSystem& system, std::ostream& out) {
  if (auto error = system.service.unregisterMainApp()) {
    out << "unregister=failed " << errorFields(*error) << '\n';
    return kFailure;
  }
  LaunchAtLoginSnapshot snapshot = launchAtLoginSnapshot(system);
  std::string state(stateName(snapshot.state));
  logLine("disable-login ok sm=" + snapshot.serviceStatusText + " state=" + state);
  out << "unregister=ok smStatus=" << snapshot.serviceStatusText << " state=" << state << '\n';
  return kSuccess;
}

}  // namespace vexilo
