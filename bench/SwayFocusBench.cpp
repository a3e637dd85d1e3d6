// Time from a focus change on sway to the flag of the layout the newly
// focused window keeps: a headless sway session as the tests make it
// (swaybar as the tray host, a virtual keyboard, two windows of their own
// clients), the indicator with its layout per window on, window A on
// Russian and window B on English. Each change is the command swaymsg
// sends, `[con_id=N] focus`, over a connection of our own; the clock starts
// as the command leaves and stops when the indicator's log shows the
// "layout restored" line and then the new "flag" line. Prints the median
// and the 99th percentile of both spans.
//
//   sway_focus_bench BUNDLE VIRTUAL_KEYBOARD TEST_WINDOW [CHANGES]   (default 50)
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/UniqueFd.h"
#include "platform/UserDefaults.h"
#include "platform/sway/SwayIpc.h"
#include "tests/support/Background.h"
#include "tests/support/IndicatorLog.h"
#include "tests/wayland/SwaySession.h"
#include "tests/wayland/SwayTestWindows.h"
#include "vexilo/BuildSettings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vexilo::test::SwaySession;

constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";

double milliseconds(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

void report(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  std::printf("%s changes=%zu median_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", name, samples.size(),
              median, p99, samples.back());
}

// The log's new lines as they are written, read from where the last read
// ended.
class LogTail {
 public:
  explicit LogTail(fs::path path) : path_(std::move(path)) {
    offset_ = fs::exists(path_) ? fs::file_size(path_) : 0;
  }
  std::vector<std::string> newLines() {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only whole lines: the writer may be in the middle of one.
    std::size_t end = text.rfind('\n');
    if (end == std::string::npos) {
      return {};
    }
    offset_ += end + 1;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= end) {
      std::size_t newline = text.find('\n', start);
      lines.push_back(text.substr(start, newline - start));
      start = newline + 1;
    }
    return lines;
  }

 private:
  fs::path path_;
  std::uintmax_t offset_ = 0;
};

bool fail(const std::string& why) {
  std::fprintf(stderr, "sway_focus_bench: %s\n", why.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: sway_focus_bench BUNDLE VIRTUAL_KEYBOARD TEST_WINDOW [CHANGES]\n", stderr);
    return 2;
  }
  const fs::path bundle = argv[1];
  const std::string keyboard = argv[2];
  const std::string windowProgram = argv[3];
  const int changes = argc > 4 ? std::atoi(argv[4]) : 50;
  if (changes <= 0) {
    return 2;
  }

  SwaySession session("us,ru", keyboard);
  if (!session.ready()) {
    fail("the sway session did not start: " + session.log());
    return 1;
  }
  // A user who has seen the welcome and the notice, with the layout per
  // window on: no window of the indicator's takes the focus.
  const fs::path defaultsFile = vexilo::platform::UserDefaults::fileForDomain(
      session.home().string(), vexilo::build::applicationBundleID);
  vexilo::platform::UserDefaults defaults(defaultsFile);
  for (const char* key : {"FirstRunShown", "DesktopShortcutNoticeShown", "VXLayoutPerWindow"}) {
    if (!defaults.set(key, true)) {
      fail("cannot write the defaults");
      return 1;
    }
  }
  for (fs::path p = defaultsFile; p != session.home(); p = p.parent_path()) {
    if (::chown(p.c_str(), session.uid(), session.gid()) != 0) {
      fail("cannot hand the defaults to the session's user");
      return 1;
    }
  }

  std::optional<vexilo::test::TestWindow> a = vexilo::test::openWindow(session, windowProgram, "A");
  std::optional<vexilo::test::TestWindow> b = vexilo::test::openWindow(session, windowProgram, "B");
  if (!a || !b) {
    fail("the test windows did not open");
    return 1;
  }
  vexilo::test::Background indicator(
      session.asUser({session.reachable(bundle) + "/Contents/MacOS/Vexilo"}), session.environment(),
      session.directory() / "vexilo.out");
  const fs::path log = vexilo::test::logPath(session.home());
  auto flagLine = [](const char* flag, const char* source) {
    return std::string("flag ") + flag + " source=" + source;
  };
  if (!vexilo::test::waitForLog(session.home(), "started pid=") ||
      !vexilo::test::waitForLog(session.home(), flagLine(kFlagUS, "xkb:us"))) {
    fail("the indicator did not start: " + vexilo::test::readLog(session.home()));
    return 1;
  }
  // A on Russian, B on the first layout.
  if (!vexilo::test::focusWindow(session, a->id) ||
      session.msg({"input", "type:keyboard", "xkb_switch_layout", "1"}).status != 0 ||
      !vexilo::test::waitForLog(session.home(), flagLine(kFlagRU, "xkb:ru")) ||
      !vexilo::test::focusWindow(session, b->id) ||
      !vexilo::test::waitForLog(
          session.home(), "layout restored window=" + std::to_string(b->id) + " source=xkb:us")) {
    fail("the windows did not get their layouts: " + vexilo::test::readLog(session.home()));
    return 1;
  }

  std::optional<vexilo::platform::sway::SwayIpcConnection> sway =
      vexilo::platform::sway::SwayIpcConnection::connect(session.socket());
  vexilo::UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!sway || !watch || inotify_add_watch(watch.get(), log.c_str(), IN_MODIFY) < 0) {
    fail("cannot reach sway or watch the log");
    return 1;
  }
  std::vector<double> toRestore;
  std::vector<double> toFlag;
  for (int i = 0; i < changes; ++i) {
    const bool toA = i % 2 == 0;
    const std::uint64_t window = toA ? a->id : b->id;
    const std::string restoredLine = "layout restored window=" + std::to_string(window) +
                                     " source=" + (toA ? "xkb:ru" : "xkb:us");
    const std::string expectedFlag =
        toA ? flagLine(kFlagRU, "xkb:ru") : flagLine(kFlagUS, "xkb:us");
    LogTail tail(log);
    std::string reply;
    const Clock::time_point sent = Clock::now();
    if (sway->request(vexilo::platform::sway::IpcType::runCommand,
                      "[con_id=" + std::to_string(window) + "] focus",
                      reply) != vexilo::platform::sway::IpcStatus::ok) {
      fail("sway did not take the focus command");
      return 1;
    }
    std::optional<Clock::time_point> restored;
    std::optional<Clock::time_point> flagged;
    const Clock::time_point deadline = sent + std::chrono::seconds(10);
    while (!flagged) {
      if (Clock::now() > deadline) {
        fail("change " + std::to_string(i) + ": no " + (restored ? "flag line" : "restore") + "\n" +
             vexilo::test::readLog(session.home()));
        return 1;
      }
      pollfd p{watch.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char events[4096];
      while (::read(watch.get(), events, sizeof events) > 0) {
      }
      const Clock::time_point now = Clock::now();
      for (const std::string& line : tail.newLines()) {
        if (!restored && line.find(restoredLine) != std::string::npos) {
          restored = now;
        }
        if (restored && line.find("] flag ") != std::string::npos) {
          if (line.find(expectedFlag) == std::string::npos) {
            fail("change " + std::to_string(i) + ": another flag: " + line);
            return 1;
          }
          flagged = now;
        }
      }
    }
    toRestore.push_back(milliseconds(*restored - sent));
    toFlag.push_back(milliseconds(*flagged - sent));
    // The indicator goes idle (the tray's new icon, the menu's new header)
    // before the next change.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  report("sway_focus_to_restore", toRestore);
  report("sway_focus_to_flag", toFlag);
  return 0;
}
