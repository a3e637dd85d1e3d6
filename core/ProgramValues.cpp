/*
 * Defines the program-wide variables and fills them from the home directory and the arguments. The
 * log file's path is built from the log directory, so initializeProgramValues sets the directory
 * first.
 */
#include "core/ProgramValues.h"

#include <filesystem>

namespace vexilo {

std::string logDirectory;
std::string logFilePath;
LogStampFormatter logStampFormatter;
UniqueFd logFD;
std::vector<std::string> arguments;

std::string LogStampFormatter::string(std::time_t moment) const {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

void initializeProgramValues(const std::string& home, std::vector<std::string> args) {
  logDirectory = (std::filesystem::path(home) / "Library/Logs").string();
  logFilePath = (std::filesystem::path(logDirectory) / "Vexilo.log").string();
  logStampFormatter = LogStampFormatter();
  // Closes any file still open from an earlier setup, so the next logLine opens the file at the
  // new path.
  logFD.reset();
  arguments = std::move(args);
}

}  // namespace vexilo
