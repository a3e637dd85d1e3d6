/*
 * Passes the command line, without the program name, to the release tool's run.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/ReleaseTool.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return vexilo::release::run(arguments, std::cout, std::cerr);
}
