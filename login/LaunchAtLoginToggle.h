// Switching launch at login from the status menu. Only the application's own
// login item is ever changed; while a legacy launch agent exists the toggle
// refuses and says why.
#pragma once

#include <string>

#include "login/LaunchAtLogin.h"
#include "platform/alerts/Alert.h"

namespace vexilo {

// Registers when the state is notRegistered or unknown, unregisters when it is
// enabled or requiresApproval; logs the outcome and tells the user by an alert
// where there is something to do, through `alerts`. A failure after which the
// wanted state was reached all the same counts as done.
void toggleLaunchAtLogin(const LoginSystem& system, platform::Alerts& alerts);

// Opens the desktop's settings for programs started at login, then logs it.
void openLoginItemsSettings(const LoginSystem& system);

// Returns at once; the warning alert with one "OK" button is shown from the
// main thread afterwards, in front of any other application.
void presentAutostartAlert(platform::Alerts& alerts, const std::string& title,
                           const std::string& text);

// The alert text for a failed registration or unregistration, by error code.
std::string autostartErrorText(long code);

}  // namespace vexilo
