/*
 * Holds the process-wide log location, time-stamp formatter, log descriptor and argument list, all
 * set in one pass by initializeModuleValues, which also sends lower-layer diagnostics to logLine.
 */
#include "app/Module.h"

#include <filesystem>

#include "app/Log.h"
#include "platform/Diagnostics.h"

namespace vexilo {

std::string logDirectory;
std::string logFilePath;
LogStampFormatter logStampFormatter;
platform::UniqueFd logFD;
std::vector<std::string> arguments;

std::string LogStampFormatter::string(std::time_t moment) const {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char text[32];
  // Formats in UTC with a Z suffix: a moment of 0 gives 1970-01-01T00:00:00Z, 20 characters, well
  // within the buffer.
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

void initializeModuleValues(const std::string& home, std::vector<std::string> args) {
  logDirectory = (std::filesystem::path(home) / "Library/Logs").string();
  logFilePath = (std::filesystem::path(logDirectory) / "Vexilo.log").string();
  logStampFormatter = LogStampFormatter();
  logFD.reset();
  arguments = std::move(args);
  // What the layers below the log have to say goes to this module's log.
  platform::setDiagnosticSink(&logLine);
}

}  // namespace vexilo
