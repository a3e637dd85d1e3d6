// The log the program writes under its HOME, and waiting for its lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "tests/support/Background.h"
#include "tests/support/Files.h"

namespace vexilo::test {

inline std::filesystem::path logPath(const std::filesystem::path& home) {
  return home / "Library/Logs/Vexilo.log";
}

inline std::string readLog(const std::filesystem::path& home) {
  return readFile(logPath(home));
}

// Waits until the log under `home` holds `part` at least `times` times. The
// limit only bounds a failing test: a loaded machine may take long to start
// a program or draw a flag, and a passing test never waits for it.
inline bool waitForLog(const std::filesystem::path& home, const std::string& part,
                       std::size_t times = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return waitUntil([&] { return count(readLog(home), part) >= times; }, limit);
}

}  // namespace vexilo::test
