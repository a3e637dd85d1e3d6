/*
 * Stores the home directory and arguments as program values, then runs the mode selected from the
 * stored arguments and exits with its status.
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/EntryPoint.h"
#include "core/ProgramValues.h"
#include "platform/ProcessInfo.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  vexilo::initializeProgramValues(vexilo::platform::homeDirectory(), std::move(args));
  int status = vexilo::runMode(vexilo::selectMode(vexilo::arguments), vexilo::arguments, std::cout);
  std::cout.flush();
  return status;
}
