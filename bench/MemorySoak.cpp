// The running indicator over a long day, in memory: a private Xvfb with
// trayer and three layouts, the indicator built with test settings (its
// update module trusts the test release key) against the loopback feed.
// After a warm-up (the first automatic update check, one check from the
// menu, each layout shown once), SWITCHES layout changes, alternately a
// Super+Space tap (XTEST) and an external group lock (XkbLockGroup), each
// waited for until its "flag" line; then the feed offers a newer release,
// asked for from the menu as a user would (a click on the icon and the
// arrow keys, each waited for on the screen), and the dot pulses for
// DOT_SECONDS. Resident memory, open descriptors and threads are sampled
// every 500 switches and every 30 s of the dot. At the end the tray must show
// the flag of the group that is locked.
//
//   memory_soak   SOAK_SWITCHES (default 10000), SOAK_DOT_SECONDS (default 600)
//
// Prints one "soak ..." line per sample and a "soak_verdict" line. The
// growth of resident memory from the 500th switch to the highest later
// switch sample, plus its growth from the dot's first sample to the highest
// later one (the offer shown a second time at the end included), must stay
// under 1 MiB; descriptors and threads must not change within either part,
// and the final flag must be right. The step across the first offer window
// (the first window of its kind, which loads the icon theme) is printed on
// its own. Exits 1 when any of that fails.

// The test support first: Xlib's macros would break GoogleTest's headers.
#include "platform/UserDefaults.h"
#include "tests/support/Background.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateTestBundle.h"
#include "tests/support/XInput.h"
#include "tests/support/XSession.h"
#include "vexilo/BuildSettings.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dirent.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vexilo::test;
using std::chrono::seconds;

constexpr const char* kXdotool = "/usr/bin/xdotool";
constexpr int kSampleEverySwitches = 500;
constexpr int kDotSampleSeconds = 30;
constexpr long kGrowthLimitKiB = 1024;
// The tray strip's one icon, in the bottom-right corner of the screen
// (support/XSession.h's tray host is this high).
constexpr int kIconSide = 24;

struct Layout {
  const char* source;
  const char* flag;
};
// Group order of `setxkbmap -layout us,ru,de`; three different flags, so
// every change writes a "flag" line.
constexpr std::array<Layout, 3> kLayouts{{
    {"xkb:us", "\U0001F1FA\U0001F1F8"},
    {"xkb:ru", "\U0001F1F7\U0001F1FA"},
    {"xkb:de", "\U0001F1E9\U0001F1EA"},
}};

long envNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return (*end == '\0' && value >= 0) ? value : fallback;
}

// The indicator's log as it grows, read from where the last read stopped:
// the soak writes tens of thousands of lines, too many to read again each time.
class LogFollower {
 public:
  explicit LogFollower(fs::path path) : path_(std::move(path)) {}

  // Reads what was appended since the last call.
  void poll() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
      return;
    }
    in.seekg(static_cast<std::streamoff>(text_.size()));
    std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text_ += more;
    // Only whole lines count.
    for (std::size_t end = text_.find('\n', scanned_); end != std::string::npos;
         end = text_.find('\n', scanned_)) {
      std::string_view line(text_.data() + scanned_, end - scanned_);
      if (line.find("] flag ") != std::string_view::npos &&
          line.find("flag country") == std::string_view::npos) {
        ++flagLines_;
        lastFlagLine_ = std::string(line.substr(line.find("] flag ") + 2));
      }
      scanned_ = end + 1;
    }
  }
  std::size_t size() const { return text_.size(); }
  bool containsAfter(std::size_t offset, const std::string& part) const {
    return text_.find(part, offset) != std::string::npos;
  }
  // Waits until `part` appears after `offset`.
  bool waitFor(const std::string& part, std::size_t offset, std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
          poll();
          return containsAfter(offset, part);
        },
        limit);
  }
  std::size_t flagLines() const { return flagLines_; }
  // "flag <text> source=<id>" of the last one.
  const std::string& lastFlagLine() const { return lastFlagLine_; }
  const std::string& text() const { return text_; }

 private:
  fs::path path_;
  std::string text_;
  std::size_t scanned_ = 0;
  std::size_t flagLines_ = 0;
  std::string lastFlagLine_;
};

struct Sample {
  std::string phase;
  long at = 0;  // switches done, or seconds of dot
  long rssKiB = 0;
  long fds = 0;
  long threads = 0;
};

std::optional<long> statusField(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) {
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

long openDescriptors(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

Sample sample(pid_t pid, const std::string& phase, long at) {
  Sample s{phase, at, statusField(pid, "VmRSS").value_or(-1), openDescriptors(pid),
           statusField(pid, "Threads").value_or(-1)};
  std::printf("soak phase=%s at=%ld rss_kb=%ld fds=%ld threads=%ld\n", s.phase.c_str(), s.at,
              s.rssKiB, s.fds, s.threads);
  std::fflush(stdout);
  return s;
}

// The first three fields of /proc/loadavg.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

class Soak {
 public:
  int run();

 private:
  bool setUp();
  bool startIndicator();
  bool warmUp();
  bool switchLayouts(long switches);
  bool startDot();
  bool pulseDot(long seconds);
  bool offerAgain();
  bool finalFlagRight();
  int verdict();

  std::map<std::string, std::string> environment() const {
    auto environment = session_.sessionEnvironment(home_.path());
    environment["SSL_CERT_FILE"] = feed_.caFile().string();
    environment["SSL_CERT_DIR"] = kUnset;
    return environment;
  }
  vexilo::platform::UserDefaults defaults() const {
    return vexilo::platform::UserDefaults(vexilo::platform::UserDefaults::fileForDomain(
        home_.path().string(), vexilo::build::applicationBundleID));
  }
  bool xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), kXdotool);
    return session_.run(arguments).status == 0;
  }

  std::vector<std::uint32_t> pixels(int right, int bottom, int width, int height) const;
  std::vector<std::uint32_t> tray() const { return pixels(0, 0, kIconSide, kIconSide); }
  // Where the menu opens, above and left of the icon, with room for all of it.
  std::vector<std::uint32_t> menuArea() const { return pixels(kIconSide, kIconSide, 400, 500); }
  // Waits until `picture` shows the same twice in a row, and not `old`.
  std::vector<std::uint32_t> settled(const std::function<std::vector<std::uint32_t>()>& picture,
                                     const std::vector<std::uint32_t>& old) const;
  std::vector<std::uint32_t> settledTray(const std::vector<std::uint32_t>& old) const {
    return settled([&] { return tray(); }, old);
  }
  // Which layout's reference picture `shown` is closest to.
  std::size_t nearestLayout(const std::vector<std::uint32_t>& shown) const;
  bool checkFromMenu(const std::string& answerWindow, KeySym key);
  bool menuOpen() const;

  XSession session_{"1024x768x24"};
  HttpsTestServer feed_;
  TempDir home_;
  TempDir work_;
  std::unique_ptr<TrayHost> trayHost_;
  std::unique_ptr<Background> indicator_;
  std::unique_ptr<LogFollower> log_;
  pid_t pid_ = -1;
  int group_ = 0;
  std::array<std::vector<std::uint32_t>, kLayouts.size()> reference_;
  std::vector<Sample> samples_;
  long mismatches_ = 0;
  bool flagRight_ = false;
};

std::vector<std::uint32_t> Soak::pixels(int right, int bottom, int width, int height) const {
  Display* display = session_.connection().display();
  int x = DisplayWidth(display, DefaultScreen(display)) - right - width;
  int y = DisplayHeight(display, DefaultScreen(display)) - bottom - height;
  std::vector<std::uint32_t> out;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    return out;
  }
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      out.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xffffff));
    }
  }
  XDestroyImage(image);
  return out;
}

std::vector<std::uint32_t> Soak::settled(const std::function<std::vector<std::uint32_t>()>& picture,
                                         const std::vector<std::uint32_t>& old) const {
  std::vector<std::uint32_t> last;
  waitUntil(
      [&] {
        auto now = picture();
        bool same = now != old && now == last;
        last = std::move(now);
        return same;
      },
      seconds(10));
  return last;
}

std::size_t Soak::nearestLayout(const std::vector<std::uint32_t>& shown) const {
  std::size_t best = 0;
  long bestDistance = -1;
  for (std::size_t i = 0; i < reference_.size(); ++i) {
    if (reference_[i].size() != shown.size()) {
      continue;
    }
    long distance = 0;
    for (std::size_t p = 0; p < shown.size(); ++p) {
      for (int shift : {0, 8, 16}) {
        distance += std::abs(static_cast<int>((shown[p] >> shift) & 0xff) -
                             static_cast<int>((reference_[i][p] >> shift) & 0xff));
      }
    }
    if (bestDistance < 0 || distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

bool Soak::setUp() {
  if (!session_.running()) {
    std::fputs("soak: Xvfb did not start (scripts/install-deps.sh test installs it)\n", stderr);
    return false;
  }
  if (!TrayHost::installed() || !fs::exists(kXdotool)) {
    std::fputs("soak: trayer or xdotool is missing\n", stderr);
    return false;
  }
  if (!feed_.running()) {
    std::fprintf(stderr, "soak: the loopback feed did not start: %s%s\n",
                 feed_.missingComponent().c_str(), feed_.failure().c_str());
    return false;
  }
  if (session_.setLayouts({"us,ru,de"}).status != 0) {
    std::fputs("soak: setxkbmap failed\n", stderr);
    return false;
  }
  if (!session_.input().available()) {
    std::fputs("soak: no XTEST on the X server\n", stderr);
    return false;
  }
  session_.lockGroup(0);
  trayHost_ = std::make_unique<TrayHost>(session_, environment(), home_ / "trayer.out");
  if (!trayHost_->ready()) {
    std::fputs("soak: trayer did not take the tray selection\n", stderr);
    return false;
  }
  return true;
}

bool Soak::startIndicator() {
  if (!updateTestBundleBuilt()) {
    std::fputs("soak: build the vexilo_test_bundle target first\n", stderr);
    return false;
  }
  fs::path bundle = work_ / "Vexilo.app";
  auto feedURL = offerRelease(feed_, "same.json", vexilo::build::version,
                              vexilo::build::buildNumber, work_.path());
  if (!assembleUpdateTestBundle(bundle) || !feedURL) {
    std::fputs("soak: cannot assemble the bundle or sign the feed\n", stderr);
    return false;
  }
  // The welcome window would take the first click's place.
  if (!defaults().set("FirstRunShown", true) || !defaults().set("VXUpdateFeedURL", *feedURL)) {
    std::fputs("soak: cannot write the defaults\n", stderr);
    return false;
  }
  indicator_ = std::make_unique<Background>(
      std::vector<std::string>{(bundle / "Contents/MacOS/Vexilo").string()}, environment(),
      home_ / "vexilo.out");
  pid_ = indicator_->pid();
  log_ = std::make_unique<LogFollower>(home_ / "Library/Logs/Vexilo.log");
  if (!log_->waitFor("started pid=" + std::to_string(pid_), 0, seconds(120))) {
    std::fputs("soak: the indicator did not start\n", stderr);
    return false;
  }
  return true;
}

bool Soak::menuOpen() const {
  // The menu opens above and left of the icon: a large light area there.
  auto area = pixels(kIconSide, kIconSide, 200, 100);
  return std::count_if(area.begin(), area.end(), [](std::uint32_t p) {
           return ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 200;
         }) > 5000;
}

// "Проверить обновления" from the tray menu, then the answer's window closed
// with `key`. Every layout of the three has a flag choice, so the update
// entry is the second enabled item.
bool Soak::checkFromMenu(const std::string& answerWindow, KeySym key) {
  XInput& input = session_.input();
  Display* display = session_.connection().display();
  int x = DisplayWidth(display, DefaultScreen(display)) - kIconSide / 2;
  int y = DisplayHeight(display, DefaultScreen(display)) - kIconSide / 2;
  if (!input.click(x, y) || !waitUntil([&] { return menuOpen(); }, seconds(10))) {
    std::fputs("soak: the menu did not open\n", stderr);
    return false;
  }
  // Each arrow key goes out once the menu shows where the one before it
  // moved the highlight.
  std::vector<std::uint32_t> menu = settled([&] { return menuArea(); }, {});
  for (int step = 0; step < 2; ++step) {
    if (!input.tap(XK_Down)) {
      return false;
    }
    auto moved = settled([&] { return menuArea(); }, menu);
    if (moved == menu) {
      std::fputs("soak: the menu's highlight did not move\n", stderr);
      return false;
    }
    menu = std::move(moved);
  }
  if (!input.tap(XK_Return)) {
    return false;
  }
  auto shown = [&] {
    return !session_.run({kXdotool, "search", "--onlyvisible", "--name", answerWindow}).out.empty();
  };
  if (!waitUntil(shown, seconds(20))) {
    std::fprintf(stderr, "soak: no window \"%s\"\n", answerWindow.c_str());
    return false;
  }
  // Focus first: the keys of XTEST go to the window that has it.
  if (!xdotool({"search", "--onlyvisible", "--name", answerWindow, "windowfocus", "--sync"}) ||
      !input.tap(key) || !waitUntil([&] { return !shown(); }, seconds(10))) {
    std::fprintf(stderr, "soak: the window \"%s\" did not close\n", answerWindow.c_str());
    return false;
  }
  input.moveTo(0, 0);
  return true;
}

bool Soak::warmUp() {
  // The first automatic check (20 s after launch) loads the update module.
  if (!log_->waitFor("update check: актуально", 0, seconds(90))) {
    std::fputs("soak: no automatic update check\n", stderr);
    return false;
  }
  // The menu and the info window, made once before anything is measured.
  if (!checkFromMenu("Обновлений нет", XK_Return)) {
    return false;
  }
  // Each layout's picture, for the final check; the third lock brings the
  // first layout back.
  auto previous = settledTray({});
  reference_[0] = previous;
  for (int step = 1; step <= static_cast<int>(kLayouts.size()); ++step) {
    int group = step % static_cast<int>(kLayouts.size());
    std::size_t lines = log_->flagLines();
    session_.lockGroup(static_cast<unsigned>(group));
    if (!waitUntil(
            [&] {
              log_->poll();
              return log_->flagLines() > lines;
            },
            seconds(10))) {
      std::fputs("soak: no flag line in the warm-up\n", stderr);
      return false;
    }
    previous = settledTray(previous);
    if (group != 0) {
      reference_[static_cast<std::size_t>(group)] = previous;
    }
  }
  group_ = 0;
  return true;
}

bool Soak::switchLayouts(long switches) {
  XInput& input = session_.input();
  samples_.push_back(sample(pid_, "switches", 0));
  for (long i = 0; i < switches; ++i) {
    std::size_t lines = log_->flagLines();
    int next = (group_ + 1) % static_cast<int>(kLayouts.size());
    if (i % 2 == 0) {
      // One tap while Super is held: one layout forward, on the release.
      if (!input.tapWith({XK_Super_L}, XK_space)) {
        std::fputs("soak: XTEST refused a key\n", stderr);
        return false;
      }
    } else {
      session_.lockGroup(static_cast<unsigned>(next));
    }
    if (!waitUntil(
            [&] {
              log_->poll();
              return log_->flagLines() > lines;
            },
            seconds(10))) {
      std::fprintf(stderr, "soak: no flag line after switch %ld\n", i + 1);
      return false;
    }
    group_ = next;
    const Layout& expected = kLayouts[static_cast<std::size_t>(next)];
    if (log_->lastFlagLine() !=
        std::string("flag ") + expected.flag + " source=" + expected.source) {
      ++mismatches_;
      std::fprintf(stderr, "soak: switch %ld to %s showed \"%s\"\n", i + 1, expected.source,
                   log_->lastFlagLine().c_str());
      group_ = session_.lockedGroup();
    }
    if ((i + 1) % kSampleEverySwitches == 0 || i + 1 == switches) {
      samples_.push_back(sample(pid_, "switches", i + 1));
    }
  }
  return true;
}

// What each descriptor of the indicator refers to.
std::vector<std::string> descriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    targets.push_back(fs::read_symlink(it->path(), ec).string());
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

bool Soak::startDot() {
  auto before = descriptorTargets(pid_);
  auto url = offerRelease(feed_, "new.json", "2.8.0", vexilo::build::buildNumber + 1, work_.path());
  if (!url || !defaults().set("VXUpdateFeedURL", *url)) {
    std::fputs("soak: cannot offer the newer release\n", stderr);
    return false;
  }
  std::size_t from = log_->size();
  if (!checkFromMenu("Вышла новая версия 2.8.0", XK_Escape)) {
    return false;
  }
  if (!log_->waitFor("update available: 2.8.0", from, seconds(10))) {
    std::fputs("soak: the newer release was not seen\n", stderr);
    return false;
  }
  auto after = descriptorTargets(pid_);
  std::vector<std::string> opened;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(opened));
  for (const std::string& target : opened) {
    std::printf("soak_offer_opened fd_target=%s\n", target.c_str());
  }
  return true;
}

bool Soak::pulseDot(long dotSeconds) {
  const auto& plain = reference_[static_cast<std::size_t>(group_)];
  // The dot pulses: the picture differs from the plain flag and changes.
  std::vector<std::uint32_t> first;
  bool pulsing = waitUntil(
      [&] {
        auto now = tray();
        if (now == plain) {
          return false;
        }
        if (first.empty()) {
          first = now;
        }
        return now != first;
      },
      seconds(10));
  if (!pulsing) {
    std::fputs("soak: no pulsing dot on the flag\n", stderr);
    return false;
  }
  auto start = std::chrono::steady_clock::now();
  samples_.push_back(sample(pid_, "dot", 0));
  for (long at = kDotSampleSeconds; at <= dotSeconds; at += kDotSampleSeconds) {
    std::this_thread::sleep_until(start + seconds(at));
    samples_.push_back(sample(pid_, "dot", at));
  }
  if (dotSeconds % kDotSampleSeconds != 0) {
    std::this_thread::sleep_until(start + seconds(dotSeconds));
    samples_.push_back(sample(pid_, "dot", dotSeconds));
  }
  return true;
}

// The menu's entry now names the known release and shows the offer again.
bool Soak::offerAgain() {
  if (!checkFromMenu("Вышла новая версия 2.8.0", XK_Escape)) {
    return false;
  }
  samples_.push_back(sample(pid_, "offer-again", 0));
  return true;
}

bool Soak::finalFlagRight() {
  const Layout& expected = kLayouts[static_cast<std::size_t>(group_)];
  log_->poll();
  bool locked = session_.lockedGroup() == group_;
  bool logged =
      log_->lastFlagLine() == std::string("flag ") + expected.flag + " source=" + expected.source;
  std::size_t shown = nearestLayout(tray());
  std::printf("soak_final_flag group=%d expected=%s logged=%s tray=%s\n", group_, expected.source,
              logged ? "ok" : "wrong", kLayouts[shown].source);
  return locked && logged && shown == static_cast<std::size_t>(group_);
}

int Soak::verdict() {
  auto phase = [&](const std::string& name, long from) {
    std::vector<Sample> out;
    std::copy_if(samples_.begin(), samples_.end(), std::back_inserter(out),
                 [&](const Sample& s) { return s.phase == name && s.at >= from; });
    return out;
  };
  auto growth = [](const std::vector<Sample>& part) {
    long peak = part.front().rssKiB;
    for (const Sample& s : part) {
      peak = std::max(peak, s.rssKiB);
    }
    return peak - part.front().rssKiB;
  };
  auto constant = [](const std::vector<Sample>& part, long Sample::*field) {
    return std::all_of(part.begin(), part.end(),
                       [&](const Sample& s) { return s.*field == part.front().*field; });
  };
  std::vector<Sample> switching = phase("switches", kSampleEverySwitches);
  if (switching.empty()) {
    switching = phase("switches", 0);
  }
  std::vector<Sample> dot = phase("dot", 0);
  std::vector<Sample> again = phase("offer-again", 0);
  dot.insert(dot.end(), again.begin(), again.end());
  const Sample lastSwitch = phase("switches", 0).back();
  // The first offer window is the first of its kind in the process (its
  // icon loads the icon theme): a step once, measured on its own; showing
  // it again at the end shows whether it is more than that.
  long offerStep = dot.front().rssKiB - lastSwitch.rssKiB;
  long total = growth(switching) + growth(dot);
  bool fdsConstant = constant(phase("switches", 0), &Sample::fds) && constant(dot, &Sample::fds);
  bool threadsConstant = constant(phase("switches", 0), &Sample::threads) &&
                         constant(dot, &Sample::threads) &&
                         dot.front().threads == lastSwitch.threads;
  bool pass =
      total < kGrowthLimitKiB && fdsConstant && threadsConstant && flagRight_ && mismatches_ == 0;
  std::printf(
      "soak_verdict start_rss_kb=%ld baseline_switches=%ld baseline_rss_kb=%ld "
      "switch_growth_kb=%ld offer_step_kb=%ld "
      "offer_step_fds=%ld dot_growth_kb=%ld growth_kb=%ld limit_kb=%ld end_minus_baseline_kb=%ld "
      "fds=%s threads=%s mismatched_switches=%ld final_flag=%s result=%s\n",
      samples_.front().rssKiB, switching.front().at, switching.front().rssKiB, growth(switching),
      offerStep, dot.front().fds - lastSwitch.fds, growth(dot), total, kGrowthLimitKiB,
      samples_.back().rssKiB - switching.front().rssKiB, fdsConstant ? "constant" : "changed",
      threadsConstant ? "constant" : "changed", mismatches_, flagRight_ ? "right" : "wrong",
      pass ? "pass" : "fail");
  return pass ? 0 : 1;
}

int Soak::run() {
  long switches = envNumber("SOAK_SWITCHES", 10000);
  long dotSeconds = envNumber("SOAK_DOT_SECONDS", 600);
  if (!setUp()) {
    return 2;
  }
  // Where to look while it runs (import -window root), and how busy the
  // machine was: the figures are memory, but a loaded machine stretches
  // the run.
  std::printf("soak_display=%s load=\"%s\"\n", session_.display().c_str(), loadAverage().c_str());
  std::fflush(stdout);
  if (!startIndicator() || !warmUp()) {
    return 2;
  }
  if (!switchLayouts(switches) || !startDot() || !pulseDot(dotSeconds) || !offerAgain()) {
    std::fputs(log_->text()
                   .substr(log_->text().size() - std::min<std::size_t>(log_->text().size(), 2000))
                   .c_str(),
               stderr);
    return 2;
  }
  flagRight_ = finalFlagRight();
  std::printf("soak_load load=\"%s\"\n", loadAverage().c_str());
  int result = verdict();
  if (indicator_->stop() != 0) {
    std::fputs("soak: the indicator did not end cleanly\n", stderr);
    result = 1;
  }
  return result;
}

}  // namespace

int main() {
  Soak soak;
  return soak.run();
}
