// The command-line modes that read and switch launch at login. Each writes
// its lines to `out` and returns the process status: 0 done, 2 failed.
#pragma once

#include <ostream>

#include "login/LaunchAtLogin.h"

namespace vexilo {

// Six lines: bundle, state, smStatus, legacyPlist, legacyStatus, detail.
int runAutostartStatus(const LoginSystem& system, std::ostream& out);
// Registers the application's login item; logs the outcome.
int runEnableLogin(const LoginSystem& system, std::ostream& out);
// Unregisters it; logs success only.
int runDisableLogin(const LoginSystem& system, std::ostream& out);

}  // namespace vexilo
