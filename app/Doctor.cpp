#include "app/Doctor.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string_view>

#include "app/Module.h"
#include "app/ModuleEntries.h"
#include "indicator/PlacementGeometry.h"
#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/TextEncoding.h"

namespace vexilo {

namespace {

constexpr std::array<std::string_view, 5> kRecentLineKeywords{"FRAME", "PLACEMENT", "FALLBACK",
                                                              "started", "INFO window"};

std::string screenLine(std::size_t index, const platform::Screen& screen) {
  const platform::Rect& frame = screen.frame;
  std::string line = "  #" + std::to_string(index) + " " + truncatedText(frame.width) + "x" +
                     truncatedText(frame.height) + " at (" + truncatedText(frame.minX()) + "," +
                     truncatedText(frame.minY()) + ")" +
                     " safeTop=" + truncatedText(screen.safeAreaTop);
  if (auto gap = notchGap(screen)) {
    line += " notch=" + truncatedText(gap->minX()) + ".." + truncatedText(gap->maxX());
  } else {
    line += " notch=none";
  }
  if (screen.auxiliaryTopRightArea && screen.auxiliaryTopRightArea->width > 0) {
    line += " auxRight=" + truncatedText(screen.auxiliaryTopRightArea->minX()) + ".." +
            truncatedText(screen.auxiliaryTopRightArea->maxX());
  }
  return line;
}

std::optional<std::string> readUtf8File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !platform::isUtf8(text)) {
    return std::nullopt;
  }
  return text;
}

void appendLogLines(std::vector<std::string>& lines, const std::string& path) {
  std::optional<std::string> text = readUtf8File(path);
  if (!text) {
    lines.push_back("log: " + platform::printable(path) +
                    " отсутствует — приложение ни разу не запускалось");
    return;
  }
  lines.push_back("log: " + platform::printable(path) + " (" + std::to_string(text->size()) +
                  " bytes)");
  std::vector<std::string_view> logLines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) {
      logLines.push_back(line);
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  std::size_t first =
      logLines.size() > doctorRecentLineWindow ? logLines.size() - doctorRecentLineWindow : 0;
  for (std::size_t i = first; i < logLines.size(); ++i) {
    for (std::string_view keyword : kRecentLineKeywords) {
      if (logLines[i].find(keyword) != std::string_view::npos) {
        lines.push_back("  " + std::string(logLines[i]));
        break;
      }
    }
  }
}

// The desktop's part, read once through the desktop module. Without a
// display there is nothing to load: no screens, no tray, nothing running
// that this user could reach.
VexiloDesktopFacts readDesktopFacts() {
  VexiloDesktopFacts facts{};
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return facts;
  }
  using FactsEntry = int (*)(VexiloDesktopFacts*);
  constexpr modules::Entry kFacts = VEXILO_MODULE_ENTRY_OF_TYPE(
      FactsEntry, "desktop module", VEXILO_DESKTOP_MODULE_FILE, vexilo_desktop_facts);
  std::string path = (platform::mainBundle().bundlePath / kFacts.file).string();
  // Kept loaded until the process ends: the toolkit registers exit handlers.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return facts;
  }
  auto entry = reinterpret_cast<FactsEntry>(::dlsym(module, kFacts.symbol));
  if (entry == nullptr || entry(&facts) != 0) {
    return VexiloDesktopFacts{};
  }
  return facts;
}

platform::Rect rect(const VexiloRect& r) {
  return {r.x, r.y, r.width, r.height};
}

}  // namespace

std::string doctorReport(const DoctorSources& sources) {
  std::vector<std::string> lines;
  lines.push_back(std::string("version: ") + vxVersion + " build " + std::to_string(vxBuild));
  lines.push_back("macOS: " + sources.operatingSystemVersion());
  lines.push_back("bundle: " + platform::printable(sources.bundlePath.string()));
  lines.push_back("bundleID: " + sources.bundleIdentifier.value_or("nil"));
  lines.push_back(std::string("running: ") + (sources.appIsRunning() ? "yes" : "no"));
  lines.push_back("menuBarThickness: " + truncatedText(sources.menuBarThickness()));
  lines.push_back("screens: " + std::to_string(sources.screens().size()));
  std::vector<platform::Screen> screens = sources.screens();
  for (std::size_t i = 0; i < screens.size(); ++i) {
    lines.push_back(screenLine(i, screens[i]));
  }
  LaunchAtLoginSnapshot snapshot = sources.launchAtLoginSnapshot();
  lines.push_back("autostart: " + std::string(stateName(snapshot.state)) +
                  " sm=" + snapshot.serviceStatusText +
                  " legacy=" + snapshot.legacyPlistPath.value_or("none"));
  appendLogLines(lines, sources.logFilePath);

  std::string report;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      report += '\n';
    }
    report += lines[i];
  }
  return report;
}

std::string doctorReport() {
  const platform::Bundle& bundle = platform::mainBundle();
  auto facts = std::make_shared<VexiloDesktopFacts>(readDesktopFacts());
  DoctorSources sources{
      .operatingSystemVersion = [] { return platform::operatingSystemVersionString(); },
      .bundlePath = bundle.bundlePath,
      .bundleIdentifier = bundle.identifier(),
      .appIsRunning = [facts] { return facts->running != 0; },
      .menuBarThickness = [facts] { return facts->menuBarThickness; },
      .screens =
          [facts] {
            std::vector<platform::Screen> screens;
            for (int i = 0; i < facts->screenCount && i < VEXILO_MAX_SCREEN_FACTS; ++i) {
              const VexiloScreenFacts& in = facts->screens[i];
              platform::Screen screen;
              screen.frame = rect(in.frame);
              screen.safeAreaTop = in.safeAreaTop;
              if (in.hasAuxiliaryTopLeftArea) {
                screen.auxiliaryTopLeftArea = rect(in.auxiliaryTopLeftArea);
              }
              if (in.hasAuxiliaryTopRightArea) {
                screen.auxiliaryTopRightArea = rect(in.auxiliaryTopRightArea);
              }
              screens.push_back(screen);
            }
            return screens;
          },
      .launchAtLoginSnapshot = [] { return launchAtLoginSnapshot(); },
      .logFilePath = logFilePath,
  };
  return doctorReport(sources);
}

int runDoctor(std::ostream& out) {
  out << doctorReport() << '\n';
  return 0;
}

}  // namespace vexilo
