// The update module's C entries. The main executable loads this library only
// for the modes that reach the update feed, so that the others start without
// OpenSSL, ICU and libcurl.
#include <iostream>
#include <string>
#include <vector>

#include "app/Module.h"
#include "app/ModuleEntries.h"
#include "app/UpdateModes.h"
#include "platform/ProcessInfo.h"

int vexilo_check_update_main(int argc, char** argv) {
  using namespace vexilo;
  // This library has its own copy of the module values (and of the log).
  initializeModuleValues(platform::homeDirectory(), std::vector<std::string>(argv, argv + argc));
  int status = runCheckUpdate(arguments, std::cout);
  std::cout.flush();
  return status;
}

int vexilo_install_update_main(int argc, char** argv) {
  using namespace vexilo;
  initializeModuleValues(platform::homeDirectory(), std::vector<std::string>(argv, argv + argc));
  int status = runInstallUpdate(arguments, std::cout);
  std::cout.flush();
  return status;
}
