// One log per process, as a user's log reaches its size limit: the indicator
// (the desktop module) and the feed check it loads on demand (the update
// module) write to ~/Library/Logs/Vexilo.log in one running program. The log
// is begun anew only when it is opened over its limit, so a process that
// opened it once keeps every line it writes until it ends, whichever module
// wrote it. A module with a writer of its own would open the file a second
// time, mid-run and over the limit, and throw away the earlier runs' lines
// and everything the other module had written.
//
// The program runs as a user runs it: Xvfb with trayer as the tray host and
// two layouts, the menu worked with the keyboard (XTEST) and read through
// AT-SPI, Super+Space typed through XTEST, the feed on the loopback HTTPS
// server, signed with the release key of the test-settings build.

// The test framework first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "core/Log.h"
#include "platform/UserDefaults.h"
#include "tests/support/Background.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/MenuWatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateTestBundle.h"
#include "tests/support/XInput.h"
#include "tests/support/XSession.h"
#include "tests/desktop_e2e/TrayMenuSession.h"
#include "vexilo/BuildSettings.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCheckForUpdates = "Проверить обновления";
constexpr const char* kUpToDateTitle = "Обновлений нет";

// Lines of earlier runs, shaped as the program writes them, each one
// numbered so that a reader of a failure sees where the log was cut.
// Exactly `size` bytes; the first line takes the padding.
std::string earlierRuns(std::size_t size) {
  constexpr std::size_t kLine = 64;
  std::string text;
  text.reserve(size);
  std::size_t lines = size / kLine;
  for (std::size_t n = 0; n < lines; ++n) {
    char line[kLine + 1];
    std::snprintf(line, sizeof line, "[2020-02-02T02:02:02Z] [1] earlier run, line %06zu", n);
    std::string padded(line);
    std::size_t width = n == 0 ? kLine + size % kLine : kLine;
    padded.resize(width - 1, '.');
    text += padded;
    text += '\n';
  }
  return text;
}

// A line of the log as the program writes it: "[stamp] [pid] message".
struct LogLine {
  std::size_t offset = 0;
  std::string pid;
  std::string message;
};

// The log cut into its lines; a line that is not of the program's shape
// (torn, run into another, missing its line end) comes back as `torn`.
struct ParsedLog {
  std::vector<LogLine> lines;
  std::vector<std::string> torn;
};

ParsedLog parseLog(const std::string& text, std::size_t from) {
  static const std::regex kShape(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[(\d+)\] ([^\n]+))");
  ParsedLog parsed;
  std::size_t at = from;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      parsed.torn.push_back(text.substr(at) + " (no line end)");
      break;
    }
    std::string line = text.substr(at, end - at);
    std::smatch match;
    if (std::regex_match(line, match, kShape)) {
      parsed.lines.push_back({at, match[1].str(), match[2].str()});
    } else {
      parsed.torn.push_back(line);
    }
    at = end + 1;
  }
  return parsed;
}

struct SizeCase {
  const char* name;
  // The log's size when the program starts.
  long long sizeAtStart;
  // Whether the earlier runs' lines stay: the first open finds the log at
  // most at its limit and appends, or over it and begins it anew.
  bool earlierKept;
};

// Names the case where the test framework prints its parameter.
void PrintTo(const SizeCase& size, std::ostream* out) {
  *out << size.name;
}

// The first row is the one where a second writer loses lines: the program's
// first lines take the log over its limit before the update module writes.
const SizeCase kSizeCases[] = {
    {"JustUnderTheLimit", logSizeLimitAtOpen - 100, true},
    {"JustOverTheLimit", logSizeLimitAtOpen + 100, false},
};

class LogEndToEnd : public UpdateTrayMenuSession,
                    public ::testing::WithParamInterface<SizeCase> {
 protected:
  void SetUp() override {
    UpdateTrayMenuSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    // A feed that offers this very build: the update module answers "up to
    // date" with a line of its own.
    offer("same.json", build::version, build::buildNumber);
  }

  // What a failure shows: the log without the earlier runs' lines while
  // they are still at its head (they are half a megabyte).
  std::string thisRun() const {
    std::string text = log();
    if (text.compare(0, earlier_.size(), earlier_) == 0) {
      return "(the earlier runs' " + std::to_string(earlier_.size()) + " bytes, then)\n" +
             text.substr(earlier_.size());
    }
    return text.size() > 20000 ? text.substr(0, 20000) + "…" : text;
  }

  std::string earlier_;
};

// The desktop module starts and writes, the update module writes its answer
// to a check from the menu, the desktop module writes again (the window, a
// Super+Space switch, the quit): all of it is in the file, in that order,
// after whatever the first open kept.
TEST_P(LogEndToEnd, BothModulesLinesStayInOneLogInTheOrderWritten) {
  const SizeCase& size = GetParam();
  earlier_ = earlierRuns(static_cast<std::size_t>(size.sizeAtStart));
  fs::create_directories(logPath(home_.path()).parent_path());
  std::ofstream(logPath(home_.path()), std::ios::binary) << earlier_;
  ASSERT_EQ(fs::file_size(logPath(home_.path())), static_cast<std::uintmax_t>(size.sizeAtStart));

  Background indicator({(bundle_ / "Contents/MacOS/Vexilo").string()}, environment(),
                       home_ / "vexilo.out");
  const std::string pid = std::to_string(indicator.pid());
  const std::string started =
      "started pid=" + pid + " autosave=FlagIndicator current=xkb:us event-driven=1";
  ASSERT_TRUE(waitForLog(home_.path(), started, 1, std::chrono::seconds(60)))
      << thisRun() << readFile(home_ / "vexilo.out");

  // A check from the menu: the indicator loads the update module, which
  // writes the feed's answer (the background check 20 s after launch, when
  // a slow run reaches it first, writes the same line before).
  openMenu();
  ASSERT_TRUE(menu_->choose(kCheckForUpdates));
  ASSERT_TRUE(waitUntil([&] { return windowShown(kUpToDateTitle); }, std::chrono::seconds(60)))
      << thisRun();
  closeWindowWith(kUpToDateTitle, XK_Return);

  // The desktop module after the update module: a switch with the hot key.
  ASSERT_TRUE(input_->tapWith({XK_Super_L}, XK_space));
  EXPECT_TRUE(waitUntil([&] { return session_->lockedGroup() == 1; }, std::chrono::seconds(20)))
      << "Super+Space did not switch the layout";
  const std::string switched = "hotkey switch from=xkb:us to=xkb:ru status=0";
  // Only a bound for a failing run: the lines below say what went missing.
  EXPECT_TRUE(waitForLog(home_.path(), switched)) << thisRun();
  EXPECT_EQ(indicator.stop(), 0) << readFile(home_ / "vexilo.out");

  const std::string text = log();
  // What the first open kept is there byte for byte, and nothing else
  // went: no second open began the log anew during the run.
  std::size_t runStart = 0;
  if (size.earlierKept) {
    ASSERT_TRUE(text.compare(0, earlier_.size(), earlier_) == 0)
        << "the earlier runs' lines are no longer at the head of the log:\n"
        << text.substr(0, 2000);
    runStart = earlier_.size();
  } else {
    EXPECT_EQ(text.find("earlier run, line"), std::string::npos)
        << "a log over the limit at the first open is begun anew";
  }

  // Every line after that is a whole line of this process.
  ParsedLog parsed = parseLog(text, runStart);
  EXPECT_TRUE(parsed.torn.empty()) << parsed.torn.size() << " torn lines, the first:\n"
                                   << (parsed.torn.empty() ? "" : parsed.torn.front());
  auto foreign = std::find_if(parsed.lines.begin(), parsed.lines.end(),
                              [&](const LogLine& line) { return line.pid != pid; });
  EXPECT_EQ(foreign, parsed.lines.end())
      << "a line of another process: [" << foreign->pid << "] " << foreign->message;

  // The lines the test made each module write, in the order they were made.
  struct Step {
    const char* writer;
    std::string message;
  };
  const std::string upToDate = "update check: актуально (свой build " +
                               std::to_string(build::buildNumber) + ", в фиде " + build::version +
                               " build " + std::to_string(build::buildNumber) + ")";
  const std::string answered = "INFO window title=\"" + std::string(kUpToDateTitle) + "\"";
  const Step steps[] = {
      {"desktop module, at start", started},
      {"update module, the feed check", upToDate},
      {"desktop module, the check's answer", answered},
      {"desktop module, Super+Space", switched},
      {"desktop module, the quit", "terminating"},
  };
  std::optional<LogLine> updateModuleLine;
  auto next = parsed.lines.begin();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.writer);
    auto found = std::find_if(next, parsed.lines.end(),
                              [&](const LogLine& line) { return line.message == step.message; });
    ASSERT_NE(found, parsed.lines.end()) << "missing, or out of order: \"" << step.message << "\"\n"
                                         << thisRun();
    if (step.message == upToDate) {
      updateModuleLine = *found;
    }
    next = found + 1;
  }
  for (const std::string& once : {started, answered, switched, std::string("terminating")}) {
    EXPECT_EQ(std::count_if(parsed.lines.begin(), parsed.lines.end(),
                            [&](const LogLine& line) { return line.message == once; }),
              1)
        << once;
  }
  // The quit closes the log: nothing may open it again after that.
  ASSERT_FALSE(parsed.lines.empty());
  EXPECT_EQ(parsed.lines.back().message, "terminating") << thisRun();

  // The case stands for what it says: by the update module's first line,
  // the desktop module's lines had taken the log over its limit, where a
  // writer that opened it then would have begun it anew.
  if (size.earlierKept) {
    ASSERT_TRUE(updateModuleLine);
    EXPECT_GT(static_cast<long long>(updateModuleLine->offset), logSizeLimitAtOpen);
  }
}

INSTANTIATE_TEST_SUITE_P(LogSizes, LogEndToEnd, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace vexilo::test
