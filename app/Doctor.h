// The doctor report: one text with what support needs to see of an
// installation, printed by "--doctor".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "login/LaunchAtLogin.h"
#include "platform/interactive/Screens.h"

namespace vexilo {

// Where the report's values come from; each is read when its line is built.
struct DoctorSources {
  std::function<std::string()> operatingSystemVersion;
  std::filesystem::path bundlePath;
  std::optional<std::string> bundleIdentifier;
  std::function<bool()> appIsRunning;
  std::function<double()> menuBarThickness;
  std::function<std::vector<platform::Screen>()> screens;
  std::function<LaunchAtLoginSnapshot()> launchAtLoginSnapshot;
  std::string logFilePath;
};

// Log lines examined for the recent-lines part, counted from the end.
inline constexpr std::size_t doctorRecentLineWindow = 60;
// The most of the log's end that is read to find them: lines that lie wholly
// in this many last bytes are examined, those before are not, however few
// they leave.
inline constexpr std::size_t doctorLogTailLimit = 1024 * 1024;

// Lines joined with line feeds, none after the last.
std::string doctorReport(const DoctorSources& sources);
// The report of this installation and display.
std::string doctorReport();

// "--doctor": the report and one line feed; status 0.
int runDoctor(std::ostream& out);

}  // namespace vexilo
