// A file's whole contents, for tests that compare or search what a program
// wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vexilo::test {

// Empty when the file cannot be read: a log not written yet reads as one
// with nothing in it, which is what a test waiting for a line needs.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vexilo::test
