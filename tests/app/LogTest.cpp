/*
 * Tests the process-wide log: logLine opens HOME/Library/Logs/Vexilo.log on first use, creating
 * the folder, and appends a stamped line holding the process id. closeLog and a fresh
 * initializeProgramValues close it, and logFD shows whether it is open. The cases cover the size
 * rule applied at open, retrying after a failure, whole lines from concurrent writers, and writing
 * only to a regular file at the name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/Log.h"
#include "core/ProgramValues.h"
#include "tests/support/Files.h"
#include "tests/support/PipeWait.h"
#include "tests/support/TempDir.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;

using test::readFile;

// Splits on line feeds: a last line without a line feed is kept and a trailing line feed adds no
// empty entry.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  // The log is shared by the whole process, so each test first closes what an earlier one left
  // open and then points the program values at its own temporary home.
  void SetUp() override {
    closeLog();
    initializeProgramValues(home_.path().string(), {"Vexilo"});
  }
  void TearDown() override { closeLog(); }

  fs::path logFile() const { return home_.path() / "Library/Logs/Vexilo.log"; }

  void writeFileOfSize(std::size_t size) {
    fs::create_directories(logFile().parent_path());
    std::ofstream(logFile(), std::ios::binary) << std::string(size, 'x');
  }

  test::TempDir home_;
};

TEST_F(LogTest, FirstLineCreatesDirectoryAndFileWithStampedLine) {
  ASSERT_FALSE(fs::exists(home_.path() / "Library"));
  logLine("started pid=1 build=36");

  std::string text = readFile(logFile());
  // The stamp is UTC to the second with a Z, then the process id in brackets, then the message and
  // a line feed.
  std::regex line(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z\] \[(\d+)\] started pid=1 build=36\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, line)) << text;
  EXPECT_EQ(m[1].str(), std::to_string(::getpid()));

  struct stat st {};
  ASSERT_EQ(::stat(logFile().c_str(), &st), 0);
  // The file is created 0644 less the umask; umask can only be read by setting it, so the lambda
  // sets 0 and puts the old mask back.
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
}

TEST(LogStampFormatterTest, FormatsUtcWithoutFraction) {
  EXPECT_EQ(LogStampFormatter().string(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(LogStampFormatter().string(1797397740), "2026-12-16T05:09:00Z");
}

TEST_F(LogTest, EmbeddedLineFeedIsWrittenAsIs) {
  // The message is not escaped: the embedded line feed splits it into two lines, and only the
  // first carries the stamp.
  logLine("first\nsecond");
  auto lines = splitLines(readFile(logFile()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("] first"));
  EXPECT_EQ(lines[1], "second");
}

struct SizeCase {
  const char* name;
  std::size_t existingSize;
  bool kept;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class LogSizeAtOpenTest : public LogTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LogSizeAtOpenTest, OversizedFileIsDiscardedAtOpen) {
  writeFileOfSize(GetParam().existingSize);
  logLine("fresh");
  std::string text = readFile(logFile());
  if (GetParam().kept) {
    EXPECT_EQ(text.substr(0, GetParam().existingSize), std::string(GetParam().existingSize, 'x'));
    EXPECT_TRUE(text.ends_with("] fresh\n"));
  } else {
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_EQ(splitLines(text).size(), 1u);
  }
}

// The limit is 524288 bytes: a file of exactly that size is kept and appended to, while one byte
// more gets it discarded before the new line.
INSTANTIATE_TEST_SUITE_P(Sizes, LogSizeAtOpenTest,
                         ::testing::Values(SizeCase{"Small", 100, true},
                                           SizeCase{"ExactlyLimit", 524288, true},
                                           SizeCase{"OneOverLimit", 524289, false},
                                           SizeCase{"Large", 600000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogTest, SizeRuleAppliesOnlyWhenOpening) {
  logLine("a");
  // Growing past the limit while open is allowed...
  std::ofstream(logFile(), std::ios::binary | std::ios::app) << std::string(600000, 'x');
  logLine("b");
  EXPECT_GT(fs::file_size(logFile()), 600000u);
  // ...and the next open (after close, as at the next start) discards the file.
  closeLog();
  logLine("c");
  auto lines = splitLines(readFile(logFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] c"));
}

TEST_F(LogTest, CloseTwiceIsHarmlessAndNextLineReopens) {
  logLine("one");
  closeLog();
  closeLog();
  // Closing twice leaves no descriptor, and the next line reopens the file and appends after one.
  EXPECT_EQ(logFD.get(), -1);
  logLine("two");
  EXPECT_GE(logFD.get(), 0);
  auto lines = splitLines(readFile(logFile()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("] two"));
}

TEST_F(LogTest, SettingTheModuleValuesAgainClosesTheOpenLog) {
  logLine("one");
  const int open = logFD.get();
  ASSERT_GE(open, 0);
  initializeProgramValues(home_.path().string(), {"Vexilo"});
  EXPECT_EQ(logFD.get(), -1);
  // The descriptor went with the value that owned it; none is left behind.
  EXPECT_EQ(::fcntl(open, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(LogTest, UnwritableDirectoryDropsLinesAndNextLineRetries) {
  // A plain file where the directory should be: creation fails even for root.
  fs::create_directories(home_.path() / "Library");
  // A plain file where the Logs folder should be makes creating the folder fail whatever the
  // permissions, so the line is lost and nothing is opened.
  std::ofstream(home_.path() / "Library/Logs") << "in the way";
  logLine("lost");
  EXPECT_EQ(logFD.get(), -1);

  // Once the file in the way is gone, the next line opens the log; the lost line was never
  // written.
  fs::remove(home_.path() / "Library/Logs");
  logLine("kept");
  auto lines = splitLines(readFile(logFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("] kept"));
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
  // 8 threads of 400 lines give 3200 lines; each message repeats its thread's letter 300 times,
  // which the regex checks with a back-reference.
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Long messages make a torn or interleaved line easy to see.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        logLine("t=" + std::to_string(t) + " i=" + std::to_string(i) + " " +
                std::string(300, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  auto lines = splitLines(readFile(logFile()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::regex shape(R"(\[[^\]]+\] \[\d+\] t=(\d) i=(\d+) ([a-h])\3{299})");
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
    int t = std::stoi(m[1].str());
    EXPECT_EQ(m[3].str()[0], 'a' + t);
    // Each writer's lines arrive in its own order.
    EXPECT_EQ(std::stoi(m[2].str()), next[t]++);
  }
}

// Whatever is at the log's name when it is opened, only a regular file is
// written to: a link is not followed (not even to let the size rule trim
// what it leads to), a pipe is neither waited on nor written into. Such a
// name means no log, as an unwritable folder does, and the next line tries
// again once the name is free.
TEST_F(LogTest, OnlyARegularFileAtTheNameIsWritten) {
  const fs::path elsewhere = home_.path() / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> put;
    // What the case's objects outside the log hold afterwards: unchanged.
    std::function<void()> check;
  };
  const std::string theirs = "their own text\n";
  const std::string big(10 * 1024 * 1024, 'x');
  // The pipe case's reader descriptor, shared by its put and check steps.
  int reader = -1;
  const Case cases[] = {
      {"link to another file",
       [&] {
         std::ofstream(elsewhere, std::ios::binary) << theirs;
         fs::create_symlink(elsewhere, logFile());
       },
       [&] { EXPECT_EQ(readFile(elsewhere), theirs); }},
      {"link to a 10 MiB file",
       [&] {
         std::ofstream(elsewhere, std::ios::binary) << big;
         fs::create_symlink(elsewhere, logFile());
       },
       [&] { EXPECT_EQ(fs::file_size(elsewhere), big.size()); }},
      {"link to nothing yet", [&] { fs::create_symlink(elsewhere, logFile()); },
       [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))); }},
      {"pipe without a reader", [&] { ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0); }, [] {}},
      {"pipe with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(logFile().c_str(), 0600), 0);
         // O_NONBLOCK lets the reader open the pipe without waiting for a writer.
         reader = ::open(logFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       },
       [&] {
         char byte = 0;
         // With no writer the read returns 0 or -1; a byte would mean a line went into the pipe.
         EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the pipe";
         ::close(reader);
         reader = -1;
       }},
      {"directory", [&] { fs::create_directory(logFile()); }, [] {}},
  };
  fs::create_directories(logFile().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    closeLog();
    c.put();
    // The entry's type is noted before writing, so the test can see it was neither replaced nor
    // followed.
    const auto type = fs::symlink_status(logFile()).type();
    // logLine must not block on whatever is at the name; the line is lost and nothing stays open.
    EXPECT_FALSE(test::writerWaited(logFile(), [] { logLine("lost"); }));
    EXPECT_EQ(logFD.get(), -1);
    EXPECT_EQ(fs::symlink_status(logFile()).type(), type);
    c.check();

    // With the name freed, the next line creates a fresh regular file holding only kept; it is
    // then removed so the next case starts without a log.
    fs::remove(logFile());
    fs::remove(elsewhere);
    logLine("kept");
    auto lines = splitLines(readFile(logFile()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("] kept"));
    fs::remove(logFile());
  }
}

}  // namespace
}  // namespace vexilo
