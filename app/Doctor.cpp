#include "app/Doctor.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string_view>

#include "core/ProgramValues.h"
#include "app/ModuleEntries.h"
#include "indicator/PlacementGeometry.h"
#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"
#include "platform/TextEncoding.h"
#include "core/UniqueFd.h"

namespace vexilo {

namespace {

// Reading the log's tail backwards, a block at a time.
constexpr std::size_t kTailBlockBytes = 64 * 1024;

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

// What of the log the report looks at: its size, and its last lines.
struct LogTail {
  long long size = 0;
  // Whole lines only, the last of them possibly without its line feed.
  std::string text;
};

// Reads `length` bytes at `offset`; false on a read error or a file that
// shrank meanwhile.
bool readAt(int fd, long long offset, std::size_t length, char* into) {
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, into + got, length - got, static_cast<off_t>(offset) + got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t nonEmptyLines(std::string_view text) {
  std::size_t count = 0;
  bool inLine = false;
  for (char c : text) {
    if (c == '\n') {
      count += inLine ? 1 : 0;
      inLine = false;
    } else {
      inLine = true;
    }
  }
  return count + (inLine ? 1 : 0);
}

// The log is read from its end backwards, a block at a time, until the
// window of recent lines is covered: a log of any size costs at most
// doctorLogTailLimit bytes of memory and reading. No link is followed and
// the open never waits, so a pipe or a device at the name cannot hang the
// report or feed it without end; the log writer never writes through
// either, so they count as no log.
std::optional<LogTail> readLogTail(const std::string& path) {
  UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  LogTail tail;
  tail.size = info.st_size;
  long long start = tail.size;
  std::string bytes;
  // One line more than the window: the first one read is usually cut.
  while (start > 0 && bytes.size() < doctorLogTailLimit &&
         nonEmptyLines(bytes) <= doctorRecentLineWindow) {
    std::size_t block = static_cast<std::size_t>(
        std::min<long long>({start, static_cast<long long>(kTailBlockBytes),
                             static_cast<long long>(doctorLogTailLimit - bytes.size())}));
    start -= static_cast<long long>(block);
    std::string piece(block, '\0');
    if (!readAt(fd.get(), start, block, piece.data())) {
      return std::nullopt;
    }
    bytes.insert(0, piece);
  }
  // Unless the file's start was reached, the first line may begin before
  // what was read: it is left out, and with it any character cut in two.
  if (start > 0) {
    char before = '\0';
    if (!readAt(fd.get(), start - 1, 1, &before)) {
      return std::nullopt;
    }
    if (before != '\n') {
      std::size_t firstEnd = bytes.find('\n');
      bytes.erase(0, firstEnd == std::string::npos ? bytes.size() : firstEnd + 1);
    }
  }
  if (!platform::isUtf8(bytes)) {
    return std::nullopt;
  }
  tail.text = std::move(bytes);
  return tail;
}

void appendLogLines(std::vector<std::string>& lines, const std::string& path) {
  std::optional<LogTail> tail = readLogTail(path);
  if (!tail) {
    lines.push_back("log: " + platform::printable(path) +
                    " отсутствует — приложение ни разу не запускалось");
    return;
  }
  lines.push_back("log: " + platform::printable(path) + " (" + std::to_string(tail->size) +
                  " bytes)");
  std::vector<std::string_view> logLines;
  std::string_view rest = tail->text;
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
// display, X11's or Wayland's, there is nothing to load: no screens, no
// tray, nothing running that this user could reach.
VexiloDesktopFacts readDesktopFacts() {
  VexiloDesktopFacts facts{};
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    return facts;
  }
  using FactsEntry = int (*)(const VexiloProgram*, VexiloDesktopFacts*);
  constexpr modules::Entry kFacts = VEXILO_MODULE_ENTRY_OF_TYPE(
      FactsEntry, "desktop module", VEXILO_DESKTOP_MODULE_FILE, vexilo_desktop_facts);
  std::string path = (platform::mainBundle().bundlePath / kFacts.file).string();
  // Kept loaded until the process ends: the toolkit registers exit handlers.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return facts;
  }
  auto entry = reinterpret_cast<FactsEntry>(::dlsym(module, kFacts.symbol));
  if (entry == nullptr || entry(modules::programForModules(), &facts) != 0) {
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
