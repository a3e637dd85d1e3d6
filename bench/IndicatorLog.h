// What the latency benchmarks read from the indicator's log: it writes a
// "flag" line right after it set a new icon.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace vexilo::bench {

// The "flag" lines in the log at `path` so far.
inline std::size_t flagLines(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    if (line.find("] flag ") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

}  // namespace vexilo::bench
