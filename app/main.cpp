#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/EntryPoint.h"
#include "app/Module.h"
#include "platform/ProcessInfo.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  vexilo::initializeModuleValues(vexilo::platform::homeDirectory(), std::move(args));
  int status = vexilo::runMode(vexilo::selectMode(vexilo::arguments), vexilo::arguments, std::cout);
  std::cout.flush();
  return status;
}
