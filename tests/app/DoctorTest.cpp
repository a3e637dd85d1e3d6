// The doctor report: its lines from fixed sources, the log's recent lines,
// and "--doctor" run as a program without a display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Doctor.h"
#include "tests/support/Files.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/PipeWait.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

using platform::Rect;
using platform::Screen;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The built program inside the test bundle, which the program tests below run as a child process.
const std::string kProgram = std::string(VEXILO_TEST_BUNDLE_DIR) + "/Contents/MacOS/Vexilo";
// The suffix the report puts after the log path when it treats the log as absent; a non-UTF-8 file
// and anything other than a regular file at the name end with it too.
const std::string kAbsent = " отсутствует — приложение ни разу не запускалось";
const std::string kVersionLine =
    std::string("version: ") + build::version + " build " + std::to_string(build::buildNumber);

// Splits with getline, so a trailing line feed adds no empty entry, a last line without one is
// kept, and empty lines in the middle stay as empty strings.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

class DoctorTest : public ::testing::Test {
 protected:
  // Every source is fixed so the report is predictable; the lambdas capture this, so a test can
  // change running, thickness or screens before it asks for the report.
  DoctorTest() {
    sources.operatingSystemVersion = [] { return std::string("Debian GNU/Linux 12, Linux 6.1.0"); };
    sources.bundlePath = "/opt/Vexilo.app";
    sources.bundleIdentifier = "com.example.vexilo";
    sources.appIsRunning = [this] { return running; };
    sources.menuBarThickness = [this] { return thickness; };
    sources.screens = [this] { return screens; };
    sources.launchAtLoginSnapshot = [] {
      LaunchAtLoginSnapshot snapshot;
      snapshot.state = LaunchAtLoginState::notRegistered;
      snapshot.serviceStatusText = "notRegistered";
      snapshot.legacyStatusText = "absent";
      return snapshot;
    };
    // The log lives in the fixture's temporary directory and does not exist until writeLog is
    // called.
    sources.logFilePath = (home_ / "Vexilo.log").string();
  }

  // Binary mode writes the bytes exactly, invalid sequences included, and each call replaces what
  // an earlier call wrote.
  void writeLog(const std::string& text) {
    std::ofstream(sources.logFilePath, std::ios::binary) << text;
  }
  std::vector<std::string> report() const { return split(doctorReport(sources)); }
  // The lines after the "log: " line.
  std::vector<std::string> recentLines() const {
    // The recent lines are whatever follows the line that starts with the log path; each is a log
    // line with two spaces in front.
    auto lines = report();
    auto log = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("log: "); });
    EXPECT_NE(log, lines.end());
    return {std::next(log), lines.end()};
  }

  TempDir home_;
  DoctorSources sources;
  bool running = false;
  double thickness = 24.9;
  // One 1280x800 screen at the origin with no safe-area top and no auxiliary areas, which the
  // report shows as notch=none.
  std::vector<Screen> screens{{{0, 0, 1280, 800}, 0, std::nullopt, std::nullopt}};
};

TEST_F(DoctorTest, EveryLineInOrderWithNoLog) {
  running = true;
  // Without an identifier the line reads bundleID: nil; a thickness of 24.9 shows up as 24, with
  // the fraction dropped.
  sources.bundleIdentifier.reset();
  std::string text = doctorReport(sources);
  // The report ends without a line feed; the program run further down adds the final one.
  EXPECT_NE(text.back(), '\n');
  EXPECT_THAT(split(text), ElementsAre(kVersionLine, "macOS: Debian GNU/Linux 12, Linux 6.1.0",
                                       "bundle: /opt/Vexilo.app", "bundleID: nil", "running: yes",
                                       "menuBarThickness: 24", "screens: 1",
                                       "  #0 1280x800 at (0,0) safeTop=0 notch=none",
                                       "autostart: notRegistered sm=notRegistered legacy=none",
                                       "log: " + sources.logFilePath + kAbsent));
}

TEST_F(DoctorTest, TwoScreensNumberedFromZeroAndANotch) {
  // The first screen's auxiliary areas span 0..664 and 848..1512, so the notch is the gap 664..848
  // between them; 32.5 becomes safeTop=32, and the second screen's y of -100.5 becomes -100, cut
  // toward zero.
  screens = {{{0, 0, 1512, 982}, 32.5, Rect{0, 950, 664, 32}, Rect{848, 950, 664, 32}},
             {{1512, -100.5, 1920, 1080}, 0, std::nullopt, std::nullopt}};
  auto lines = report();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[6], "screens: 2");
  EXPECT_EQ(lines[7], "  #0 1512x982 at (0,0) safeTop=32 notch=664..848 auxRight=848..1512");
  EXPECT_EQ(lines[8], "  #1 1920x1080 at (1512,-100) safeTop=0 notch=none");
  EXPECT_TRUE(lines[9].starts_with("autostart: "));
}

TEST_F(DoctorTest, NoScreensAndNoTray) {
  screens.clear();
  thickness = 0;
  auto lines = report();
  EXPECT_EQ(lines[5], "menuBarThickness: 0");
  EXPECT_EQ(lines[6], "screens: 0");
  EXPECT_TRUE(lines[7].starts_with("autostart: "));
}

TEST_F(DoctorTest, LogSizeAndItsRecentPlacementLines) {
  // Kept lines contain started, FRAME, PLACEMENT, FALLBACK or INFO window; the hotkey line, the
  // flag line and the lower-case placement line match none of these. The last line has no line
  // feed and still counts.
  std::string text =
      "[t] [1] hotkey Command+Space registered\n"
      "[t] [1] started pid=1 autosave=FlagIndicator current=xkb:us event-driven=1\n"
      "[t] [1] FRAME x=1200..1224\n"
      "[t] [1] flag x source=xkb:us\n"
      "[t] [1] PLACEMENT launch ok x=1200..1224\n"
      "[t] [1] FALLBACK visibility reason=r\n"
      "[t] [1] INFO window title=\"Vexilo запущен\"\n"
      "[t] [1] placement in lower case\n"
      "[t] [1] last line without a line feed: started";
  writeLog(text);
  auto lines = report();
  EXPECT_EQ(lines[9],
            "log: " + sources.logFilePath + " (" + std::to_string(text.size()) + " bytes)");
  EXPECT_THAT(
      recentLines(),
      ElementsAre("  [t] [1] started pid=1 autosave=FlagIndicator current=xkb:us "
                  "event-driven=1",
                  "  [t] [1] FRAME x=1200..1224", "  [t] [1] PLACEMENT launch ok x=1200..1224",
                  "  [t] [1] FALLBACK visibility reason=r",
                  "  [t] [1] INFO window title=\"Vexilo запущен\"",
                  "  [t] [1] last line without a line feed: started"));
}

TEST_F(DoctorTest, OnlyTheLastSixtyLinesAreExamined) {
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    text += i == 30 ? "line 30 started\n" : "line " + std::to_string(i) + "\n";
  }
  writeLog(text);
  EXPECT_TRUE(recentLines().empty());

  // Line 41 of 100 is the first of the last sixty.
  text.clear();
  for (int i = 1; i <= 100; ++i) {
    text += i == 40 || i == 41 ? "line " + std::to_string(i) + " started\n"
                               : "line " + std::to_string(i) + "\n";
  }
  writeLog(text);
  EXPECT_THAT(recentLines(), ElementsAre("  line 41 started"));
}

TEST_F(DoctorTest, EmptyLinesDoNotCountTowardsTheSixty) {
  std::string text = "first PLACEMENT\n";
  for (int i = 2; i <= 60; ++i) {
    text += "line " + std::to_string(i) + "\n\n\n";
  }
  writeLog(text);
  EXPECT_THAT(recentLines(), ElementsAre("  first PLACEMENT"));
}

TEST_F(DoctorTest, KeywordsAreCaseSensitiveSubstrings) {
  // STARTED and INFO Window differ in case and frame is lower-case, so only restarted (which
  // contains started) and INFO window x are kept.
  writeLog("STARTED in capitals\nrestarted by hand\nframe lower\nINFO Window\nINFO window x\n");
  EXPECT_THAT(recentLines(), ElementsAre("  restarted by hand", "  INFO window x"));
}

TEST_F(DoctorTest, ALogThatIsNotUtf8CountsAsMissing) {
  // One invalid sequence in the examined text makes the whole log count as absent, even though its
  // first line would match.
  writeLog("started ok\n\xC3\x28 broken\n");
  EXPECT_EQ(report().back(), "log: " + sources.logFilePath + kAbsent);
  // Encoded surrogates are not UTF-8 either.
  writeLog("started \xED\xA0\x80\n");
  EXPECT_EQ(report().back(), "log: " + sources.logFilePath + kAbsent);
  // An empty file is still a log: it is reported with 0 bytes rather than as absent.
  writeLog("");
  EXPECT_EQ(report().back(), "log: " + sources.logFilePath + " (0 bytes)");
}

// Only the end of the log is read: the lines that lie wholly in its last
// MiB, back to the window's sixty. What comes before is neither examined
// nor checked.
TEST_F(DoctorTest, OnlyTheTailOfTheLogIsRead) {
  // Bytes that are not UTF-8 long before the end.
  std::string text = "started \xC3\x28 broken\n" + std::string(2 * 1024 * 1024, 'y') + "\n";
  // Sixty lines at the end, and only the first and last carry a keyword; the invalid bytes lie
  // more than 2 MiB back, outside what is read, so they do not make the log absent.
  for (int i = 1; i <= 60; ++i) {
    text += i == 1 || i == 60 ? "line " + std::to_string(i) + " FRAME\n"
                              : "line " + std::to_string(i) + " \xD0\xBE\xD0\xBA\n";
  }
  writeLog(text);
  // The size reported is still the whole file's, not the tail's.
  EXPECT_EQ(report()[9],
            "log: " + sources.logFilePath + " (" + std::to_string(text.size()) + " bytes)");
  EXPECT_THAT(recentLines(), ElementsAre("  line 1 FRAME", "  line 60 FRAME"));

  // A line that begins before the last MiB is not examined, and the
  // window is then all that lies within it.
  writeLog("first started\n" + std::string(doctorLogTailLimit, 'z') + " started\nlast FRAME\n");
  // The line of z's ending in started begins before the tail limit, so it and first started are
  // both skipped, and only last FRAME is left.
  EXPECT_THAT(recentLines(), ElementsAre("  last FRAME"));

  // Lines across the blocks the end is read in, characters cut by them
  // included.
  text.clear();
  std::vector<std::string> expected;
  // Adds lines until at least 30 are expected and the text passes 300 KiB; i % 97 varies each
  // line's length, so lines fall across block boundaries at different offsets.
  for (int i = 0; expected.size() < 30 || text.size() < 300 * 1024; ++i) {
    std::string line = "line " + std::to_string(i) +
                       std::string(static_cast<std::size_t>(i % 97), 'w') +
                       (i % 2 == 0 ? " PLACEMENT \xE2\x8C\xA8" : " \xF0\x9F\x87\xB7");
    text += line + "\n";
    // Even lines carry PLACEMENT; any sixty consecutive lines hold exactly thirty even ones, so
    // expected keeps the last thirty.
    if (i % 2 == 0) {
      expected.push_back("  " + line);
    }
    if (expected.size() > 30) {
      expected.erase(expected.begin());
    }
  }
  writeLog(text);
  EXPECT_THAT(recentLines(), ElementsAreArray(expected));
}

TEST(DoctorProgramTest, WithoutADisplayEveryLineAndStatusZero) {
  TempDir home;
  std::filesystem::create_directories(home / "Library/Logs");
  std::ofstream(home / "Library/Logs/Vexilo.log") << "[t] [7] started pid=7\n";
  // --doctor wins over --check-update, and DISPLAY is unset, so the report comes from a process
  // with no display: running no, thickness 0 and no screens.
  ProcessResult result = runProcess({kProgram, "--check-update", "--doctor"},
                                    {{"HOME", home.path().string()},
                                     {"XDG_CONFIG_HOME", (home / ".config").string()},
                                     {"DISPLAY", kUnset}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  // The program adds exactly one line feed after the report.
  EXPECT_EQ(result.out.back(), '\n');
  EXPECT_NE(result.out.substr(result.out.size() - 2), "\n\n");
  auto lines = split(result.out);
  ASSERT_EQ(lines.size(), 10u) << result.out;
  EXPECT_EQ(lines[0], kVersionLine);
  EXPECT_TRUE(lines[1].starts_with("macOS: ")) << lines[1];
  EXPECT_NE(lines[1].find("Linux "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "bundle: " + std::string(VEXILO_TEST_BUNDLE_DIR));
  EXPECT_EQ(lines[3], std::string("bundleID: ") + build::applicationBundleID);
  EXPECT_EQ(lines[4], "running: no");
  EXPECT_EQ(lines[5], "menuBarThickness: 0");
  EXPECT_EQ(lines[6], "screens: 0");
  EXPECT_EQ(lines[7], "autostart: notRegistered sm=notRegistered legacy=none");
  // The seeded log line is 22 bytes: 21 characters and its line feed.
  EXPECT_EQ(lines[8], "log: " + (home / "Library/Logs/Vexilo.log").string() + " (22 bytes)");
  EXPECT_EQ(lines[9], "  [t] [7] started pid=7");
  // The report writes nothing to the log.
  EXPECT_EQ(readLog(home.path()), "[t] [7] started pid=7\n");
}

// The log's name as the real program finds it: a log of 64 GiB (sparse) is
// reported from its end, and what the writer never writes through (a link,
// a pipe, a device) counts as no log, without waiting or reading without
// end. The address space is bounded so that a reader of the whole file
// fails at once instead of taking the machine's memory.
TEST(DoctorProgramTest, ABigLogOrSomethingElseAtItsName) {
  TempDir home;
  const fs::path log = home / "Library/Logs/Vexilo.log";
  const fs::path output = home / "report.txt";
  // The leading line feed makes the appended text start a line of its own; in the sparse case it
  // ends the single long line of zero bytes before it.
  const std::string ending = "\n[t] [7] started pid=7\n[t] [7] flag x\n";
  // A cap on the address space makes a reader that takes the whole log
  // fail at once rather than take the machine's memory. A sanitizer's
  // program reserves terabytes of shadow and cannot run under one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr const char* kMemoryCap = "";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  constexpr const char* kMemoryCap = "";
#else
  // ulimit -v counts KiB, so 4194304 caps the child at 4 GiB, far below the 64 GiB log.
  constexpr const char* kMemoryCap = "ulimit -v 4194304; ";
#endif
#else
  constexpr const char* kMemoryCap = "ulimit -v 4194304; ";
#endif
  const std::string absent = "log: " + log.string() + kAbsent;
  struct Case {
    const char* name;
    std::function<void()> put;
    std::string logLine;
    std::vector<std::string> recent;
  };
  const Case cases[] = {
      {"64 GiB",
       [&] {
         std::ofstream(log, std::ios::binary);
         // truncate grows the empty file to 64 GiB without writing data, and the append brings it
         // to 64 GiB plus the ending's length; the line of zeros starts far before the tail, so it
         // is not examined.
         ASSERT_EQ(::truncate(log.c_str(), 64LL << 30), 0);
         std::ofstream(log, std::ios::binary | std::ios::app) << ending;
       },
       "log: " + log.string() + " (" +
           std::to_string((64LL << 30) + static_cast<long long>(ending.size())) + " bytes)",
       {"  [t] [7] started pid=7"}},
      {"link to a log",
       [&] {
         // The target holds a valid log, yet reached through a link it must still count as absent.
         std::ofstream(home / "elsewhere.log", std::ios::binary) << ending.substr(1);
         fs::create_symlink(home / "elsewhere.log", log);
       },
       absent,
       {}},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", log); }, absent, {}},
      {"pipe without a writer", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, absent, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(log.parent_path());
    c.put();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The shell sets the cap and then execs the program in its own place, with $0 as the program
      // and $1 as the output file, so the cap binds the program itself.
      execChild({"/bin/sh", "-c", std::string(kMemoryCap) + "exec \"$0\" --doctor >\"$1\" 2>&1",
                 kProgram, output.string()},
                {{"HOME", home.path().string()},
                 {"XDG_CONFIG_HOME", (home / ".config").string()},
                 {"DISPLAY", kUnset}});
    }
    int status = 0;
    // The helper must report false; status then carries how the child ended, for the exit check.
    EXPECT_FALSE(childWaited(child, log, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(output);
    auto lines = split(readFile(output));
    ASSERT_GE(lines.size(), 9u) << readFile(output);
    EXPECT_EQ(lines[8], c.logLine);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()), c.recent);
    // Each case starts from a home with no log folder and no link target.
    fs::remove_all(home / "Library");
    fs::remove(home / "elsewhere.log");
  }
}

}  // namespace
}  // namespace vexilo::test
