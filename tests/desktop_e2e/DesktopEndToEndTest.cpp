// The indicator as a user runs it: Xvfb with trayer as the tray host and
// three layouts, the bundle started with a temporary HOME, keys typed
// through XTEST, and the result read from the X server, the screen and the
// log.

// The test framework first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "core/UniqueCPtr.h"
#include "platform/UserDefaults.h"
#include "tests/support/Background.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/Process.h"
#include "tests/support/PropertyListSamples.h"
#include "tests/support/TempDir.h"
#include "tests/support/XInput.h"
#include "tests/support/XSession.h"
#include "tests/support/XvfbServer.h"
#include "vexilo/BuildSettings.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
const fs::path kExecutable = kBundle / "Contents/MacOS/Vexilo";
constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";
constexpr const char* kFlagDE = "\U0001F1E9\U0001F1EA";
// The groups of the layouts each test starts with.
constexpr const char* kFlags[] = {kFlagUS, kFlagRU, kFlagDE};
constexpr const char* kSources[] = {"xkb:us", "xkb:ru", "xkb:de"};

class DesktopEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = std::make_unique<XSession>("1280x800x24"); }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    if (!session_->running()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
    if (!TrayHost::installed() || !fs::exists("/usr/bin/xdotool")) {
      GTEST_SKIP() << "trayer or xdotool is missing (scripts/install-deps.sh installs them)";
    }
    ASSERT_EQ(session_->setLayouts({"us,ru,de"}).status, 0);
    // Every test starts on the first layout, whatever the one before left.
    session_->lockGroup(0);
    startTray();
  }

  void startTray(int height = 24, std::optional<unsigned> tint = std::nullopt) {
    tray_.reset();
    tray_ =
        std::make_unique<TrayHost>(*session_, environment(), home_ / "trayer.out", height, tint);
    ASSERT_TRUE(tray_->ready());
  }

  // The indicator's window in the tray and its pixels (RGB), as the server
  // shows them; nothing before it is docked.
  struct IconCell {
    int width = 0;
    int height = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  };
  std::optional<IconCell> iconCell() const {
    Display* display = session_->connection().display();
    const Atom xembed = XInternAtom(display, "_XEMBED_INFO", False);
    // The docked window is the one with _XEMBED_INFO below a top-level one.
    std::function<Window(Window, int)> find = [&](Window window, int depth) -> Window {
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return None;
      }
      std::vector<Window> list(children, children + count);
      if (children != nullptr) {
        XFree(children);
      }
      for (Window child : list) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long left = 0;
        unsigned char* data = nullptr;
        if (depth > 0 &&
            XGetWindowProperty(display, child, xembed, 0, 2, False, AnyPropertyType, &type, &format,
                               &items, &left, &data) == Success &&
            type != None) {
          XFree(data);
          return child;
        }
        if (data != nullptr) {
          XFree(data);
        }
        if (Window found = find(child, depth + 1); found != None) {
          return found;
        }
      }
      return None;
    };
    const Window icon = find(DefaultRootWindow(display), 0);
    XWindowAttributes attributes{};
    if (icon == None || XGetWindowAttributes(display, icon, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    XImage* image = XGetImage(display, icon, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
      return std::nullopt;
    }
    IconCell cell{attributes.width, attributes.height, {}};
    for (int y = 0; y < cell.height; ++y) {
      for (int x = 0; x < cell.width; ++x) {
        cell.pixels.push_back(XGetPixel(image, x, y));
      }
    }
    XDestroyImage(image);
    return cell;
  }
  static int lightness(unsigned long p) {
    return static_cast<int>(
        (299 * ((p >> 16) & 0xff) + 587 * ((p >> 8) & 0xff) + 114 * (p & 0xff)) / 1000);
  }
  void stopTray() { ASSERT_TRUE(tray_->stop()); }

  // Whether a mapped window of `option` `value` is on the screen (xdotool's
  // --classname or --name search).
  bool windowShown(const std::string& option, const std::string& value) const {
    ProcessResult found =
        session_->run({"/usr/bin/xdotool", "search", "--onlyvisible", option, value});
    return found.status == 0 && !found.out.empty();
  }
  bool taskbarWindowShown() const { return windowShown("--classname", "vexilo-dock"); }
  bool fallbackNoticeShown() const { return windowShown("--name", "Флаг не поместился"); }

  std::map<std::string, std::string> environment() const {
    return session_->sessionEnvironment(home_.path());
  }

  std::string log() const { return readLog(home_.path()); }

  // Returns once the program has handled every key typed so far, with
  // `group` locked. It says nothing of a tap while Super is held, and it
  // asks the server whether Super is still held when it handles the release
  // of Space: keys typed faster than it handles them would have Super up
  // before it asks. It handles the events of its connection in order and
  // logs each layout another client locks, so a lock of another group and
  // back, each logged, comes after the keys.
  void waitUntilKeysHandled(unsigned group) {
    unsigned other = (group + 1) % 3;
    for (unsigned lock : {other, group}) {
      std::string line = "] flag " + std::string(kFlags[lock]) + " source=" + kSources[lock];
      std::size_t seen = count(log(), line);
      session_->lockGroup(lock);
      ASSERT_TRUE(waitForLog(home_.path(), line, seen + 1)) << log();
    }
  }

  std::unique_ptr<Background> startIndicator(const std::string& outputName = "vexilo.out") {
    return std::make_unique<Background>(std::vector<std::string>{kExecutable.string()},
                                        environment(), home_ / outputName);
  }

  // The bottom strip of the screen, where trayer shows the icons, as RGB.
  struct Strip {
    int width = 0;
    int height = 0;
    std::vector<unsigned long> pixels;
    int countWhere(const std::function<bool(int, int, int)>& test) const {
      int n = 0;
      for (unsigned long p : pixels) {
        if (test(static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                 static_cast<int>(p & 0xff))) {
          ++n;
        }
      }
      return n;
    }
  };
  Strip trayStrip() const {
    Display* display = session_->connection().display();
    int screenWidth = DisplayWidth(display, DefaultScreen(display));
    int screenHeight = DisplayHeight(display, DefaultScreen(display));
    Strip strip;
    strip.width = screenWidth;
    strip.height = 30;
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, screenHeight - strip.height,
                              static_cast<unsigned>(strip.width),
                              static_cast<unsigned>(strip.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
      return strip;
    }
    for (int y = 0; y < strip.height; ++y) {
      for (int x = 0; x < strip.width; ++x) {
        strip.pixels.push_back(XGetPixel(image, x, y));
      }
    }
    XDestroyImage(image);
    return strip;
  }
  // At tray size the flag's stripes blend (the US red and white come out
  // pink), so these are hues rather than exact colours.
  static bool red(int r, int g, int b) { return r > g + 40 && r > b + 30; }
  static bool blue(int r, int g, int b) { return b > r + 25 && b > g + 25; }
  static bool gold(int r, int g, int b) { return r > 180 && g > 130 && b < 90; }

  static inline std::unique_ptr<XSession> session_;
  TempDir home_;
  std::unique_ptr<TrayHost> tray_;
};

TEST_F(DesktopEndToEnd, FlagFollowsSuperSpaceAndOtherClients) {
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator->pid()) +
                                           " autosave=FlagIndicator current=xkb:us event-driven=1"))
      << log();
  std::string launched = log();
  EXPECT_EQ(count(launched, "hotkey Command+Space registered"), 1u);
  EXPECT_EQ(count(launched, std::string("flag ") + kFlagUS + " source=xkb:us"), 1u);
  // The launch-at-login state follows the launch line.
  ASSERT_TRUE(waitForLog(home_.path(), "autostart state=")) << log();
  std::size_t autostart = log().find("autostart state=notRegistered sm=notRegistered legacy=none");
  ASSERT_NE(autostart, std::string::npos) << log();
  EXPECT_GT(autostart, log().find("started pid=")) << log();
  ASSERT_TRUE(waitForLog(home_.path(), "INFO window title=\"Vexilo запущен\"")) << log();

  // The US flag in the tray: its red stripes and blue canton.
  ASSERT_TRUE(waitUntil([&] { return trayStrip().countWhere(red) > 20; }, std::chrono::seconds(5)))
      << "red " << trayStrip().countWhere(red) << " blue " << trayStrip().countWhere(blue);
  Strip us = trayStrip();
  EXPECT_GT(us.countWhere(blue), 10);
  EXPECT_EQ(us.countWhere(gold), 0);

  // One tap: the next layout.
  ASSERT_TRUE(session_->input().tapWith({XK_Super_L}, XK_space));
  ASSERT_TRUE(waitForLog(home_.path(), "hotkey switch from=xkb:us to=xkb:ru status=0")) << log();
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  EXPECT_EQ(session_->lockedGroup(), 1);
  ASSERT_TRUE(waitUntil([&] { return trayStrip().pixels != us.pixels; }, std::chrono::seconds(5)));

  // Two taps with Super held: two layouts on, in one switch (ru -> de -> us).
  XInput& input = session_->input();
  ASSERT_TRUE(input.press(XK_Super_L));
  ASSERT_TRUE(input.tap(XK_space));
  ASSERT_NO_FATAL_FAILURE(waitUntilKeysHandled(1));
  ASSERT_TRUE(input.tap(XK_space));
  ASSERT_TRUE(input.release(XK_Super_L));
  ASSERT_TRUE(waitForLog(home_.path(), "hotkey switch from=xkb:ru to=xkb:us status=0")) << log();
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagUS + " source=xkb:us", 2))
      << log();
  EXPECT_EQ(session_->lockedGroup(), 0);
  EXPECT_EQ(count(log(), "to=xkb:de"), 0u) << "no intermediate switch";

  // A change made by another client is followed too.
  std::size_t germanFlags = count(log(), std::string("flag ") + kFlagDE + " source=xkb:de");
  session_->lockGroup(2);
  ASSERT_TRUE(
      waitForLog(home_.path(), std::string("flag ") + kFlagDE + " source=xkb:de", germanFlags + 1))
      << log();
  ASSERT_TRUE(
      waitUntil([&] { return trayStrip().countWhere(gold) > 10; }, std::chrono::seconds(5)));

  EXPECT_EQ(indicator->stop(), 0);
  EXPECT_EQ(count(log(), "terminating"), 1u);
}

// Each layout alone, as `setxkbmap` sets it: the keymap is loaded first and
// the names it came from are written after, and the flag line must name the
// new layout with the flag a user of that layout expects, whatever the
// user's language. Neighbours differ in flag, so every step draws (and logs)
// anew. The last rows are variants that the symbols files hold and the
// rules do not list: their layout's entry decides.
TEST_F(DesktopEndToEnd, TheExpectedFlagOfEachLayout) {
  struct Case {
    const char* layout;
    const char* variant;
    const char* flag;
  };
  const Case cases[] = {
      {"us", "", "🇺🇸"},         {"gb", "", "🇬🇧"},         {"ie", "", "🇮🇪"},
      {"ca", "", "🇨🇦"},         {"ru", "", "🇷🇺"},         {"ca", "eng", "🇨🇦"},
      {"ua", "", "🇺🇦"},         {"ru", "phonetic", "🇷🇺"}, {"by", "", "🇧🇾"},
      {"ua", "phonetic", "🇺🇦"}, {"kz", "", "🇰🇿"},         {"bg", "phonetic", "🇧🇬"},
      {"am", "phonetic", "🇦🇲"}, {"br", "", "🇧🇷"},         {"pt", "", "🇵🇹"},
      {"de", "", "🇩🇪"},         {"at", "", "🇦🇹"},         {"ch", "", "🇨🇭"},
      {"be", "", "🇧🇪"},         {"ch", "fr", "🇨🇭"},       {"fr", "", "🇫🇷"},
      {"latam", "", "🇲🇽"},      {"es", "", "🇪🇸"},         {"il", "", "🇮🇱"},
      {"gr", "", "🇬🇷"},         {"tr", "", "🇹🇷"},         {"pl", "", "🇵🇱"},
      {"cz", "", "🇨🇿"},         {"jp", "", "🇯🇵"},         {"ara", "", "🇸🇦"},
      {"epo", "", "⌨️"},
      // Not in the rules.
      {"ru", "winkeys", "🇷🇺"},  {"de", "basic", "🇩🇪"},    {"us", "basic", "🇺🇸"},
      {"gb", "basic", "🇬🇧"},    {"fr", "basic", "🇫🇷"},    {"pt", "basic", "🇵🇹"},
      {"be", "basic", "🇧🇪"},    {"ch", "de", "🇨🇭"},       {"ca", "fr", "🇨🇦"},
  };
  UniqueCPtr<std::remove_pointer_t<locale_t>, &::freelocale> russian(
      ::newlocale(LC_ALL_MASK, "ru_RU.UTF-8", nullptr));
  if (!russian) {
    GTEST_SKIP() << "the ru_RU.UTF-8 locale is not generated (scripts/install-deps.sh does it)";
  }
  auto setLayout = [&](const Case& c) {
    std::vector<std::string> argv{"/usr/bin/setxkbmap", "-layout", c.layout};
    if (*c.variant != '\0') {
      argv.insert(argv.end(), {"-variant", c.variant});
    }
    return session_->run(argv).status;
  };
  for (const char* language : {"C.UTF-8", "ru_RU.UTF-8"}) {
    SCOPED_TRACE(language);
    std::map<std::string, std::string> env = environment();
    env.insert_or_assign("LANG", language);
    for (const char* overriding : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
      env.insert_or_assign(overriding, kUnset);
    }
    fs::remove(logPath(home_.path()));
    ASSERT_EQ(setLayout(cases[0]), 0);
    Background indicator({kExecutable.string()}, env, home_ / "vexilo.out");
    std::string previous;
    for (const Case& c : cases) {
      ASSERT_NE(c.flag, previous) << "neighbours must differ in flag: " << c.layout;
      previous = c.flag;
      std::string id = std::string("xkb:") + c.layout;
      if (*c.variant != '\0') {
        id += std::string("(") + c.variant + ")";
      }
      ASSERT_EQ(setLayout(c), 0) << id;
      EXPECT_TRUE(waitForLog(home_.path(), std::string("flag ") + c.flag + " source=" + id))
          << id << "\n"
          << log();
    }
    EXPECT_EQ(indicator.stop(), 0);
  }
}

// setxkbmap with fewer layouts than the locked group's number: the server
// keeps reporting the old number until the next key, and XKB types in that
// number modulo the new count. The flag is that group's at once, with no
// key pressed.
TEST_F(DesktopEndToEnd, AShrinkingLayoutListShowsTheWrappedGroupAtOnce) {
  struct Case {
    const char* before;
    unsigned group;
    const char* beforeLine;
    const char* after;
    const char* afterLine;
  };
  const Case cases[] = {
      // Group 1 of one: group 0.
      {"us,ru", 1, "flag 🇷🇺 source=xkb:ru", "gb", "flag 🇬🇧 source=xkb:gb"},
      // Group 2 of two: group 0, not the last one (that would be clamping).
      {"us,ru,de", 2, "flag 🇩🇪 source=xkb:de", "fr,pl", "flag 🇫🇷 source=xkb:fr"},
  };
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator->pid()))) << log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    ASSERT_EQ(session_->setLayouts({c.before}).status, 0);
    std::size_t before = count(log(), c.beforeLine);
    session_->lockGroup(c.group);
    ASSERT_TRUE(waitForLog(home_.path(), c.beforeLine, before + 1)) << log();

    std::size_t after = count(log(), c.afterLine);
    ASSERT_EQ(session_->setLayouts({c.after}).status, 0);
    ASSERT_TRUE(waitForLog(home_.path(), c.afterLine, after + 1)) << log();
    // The case is the one it means to be: the server still names the old group.
    EXPECT_EQ(session_->lockedGroup(), static_cast<int>(c.group));
  }
  EXPECT_EQ(count(log(), "source=nil"), 0u) << log();
  EXPECT_EQ(indicator->stop(), 0);
}

TEST_F(DesktopEndToEnd, ASecondInstanceLeavesTheFirstRunning) {
  auto first = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(first->pid()))) << log();

  ProcessResult second = runProcess({kExecutable.string()}, environment());
  EXPECT_EQ(second.status, 0) << second.err;
  std::string text = log();
  EXPECT_NE(text.find("instance guard: pid="), std::string::npos) << text;
  EXPECT_NE(text.find(" bundle=" + kBundle.string() + " exits, already running pid=" +
                      std::to_string(first->pid()) + " path=" + kBundle.string()),
            std::string::npos)
      << text;
  EXPECT_EQ(count(text, "started pid="), 1u);
  EXPECT_TRUE(first->running());
  EXPECT_EQ(first->stop(), 0);
}

// Whatever the user's settings file is, the indicator starts, and what the
// file held is still there afterwards: a file that would unfold too far is
// kept aside byte for byte, a pipe is left alone without being waited on,
// and a link into a dotfiles folder stays a link while its file is written.
TEST_F(DesktopEndToEnd, EverySettingsFileLetsTheIndicatorStartAndKeepsWhatItHeld) {
  const fs::path file =
      platform::UserDefaults::fileForDomain(home_.path().string(), build::applicationBundleID);
  const std::string kept = "<key>VXUpdateFeedURL</key><string>https://example.com/f</string>";
  constexpr const char* kSeeded = "NSStatusItem Preferred Position FlagIndicator";
  enum class Outcome { keptAside, leftAlone, writtenThrough };
  struct Case {
    const char* name;
    std::string bytes;  // for a pipe or a link: what they lead to
    Outcome outcome;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"XML, 40,000 arrays deep",
       test::xmlPlist("<dict>" + kept + "<key>Deep</key>" + test::nestedArrays(40'000) + "</dict>"),
       Outcome::keptAside, "defaults unreadable file kept path="},
      {"binary, 200,000 arrays deep", test::nestedArraysBinary(200'000), Outcome::keptAside,
       "defaults unreadable file kept path="},
      {"binary, shared arrays unfolding into billions", test::sharedArraysBinary(40),
       Outcome::keptAside, "defaults unreadable file kept path="},
      {"a pipe", "", Outcome::leftAlone, "defaults write refused path="},
      {"a link into a dotfiles folder", test::xmlPlist("<dict>" + kept + "</dict>"),
       Outcome::writtenThrough, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / "Library");
    fs::remove_all(home_ / "dotfiles");
    fs::create_directories(file.parent_path());
    const fs::path real = home_ / "dotfiles/prefs.plist";
    switch (c.outcome) {
      case Outcome::keptAside:
        std::ofstream(file, std::ios::binary) << c.bytes;
        break;
      case Outcome::leftAlone:
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        break;
      case Outcome::writtenThrough:
        fs::create_directories(real.parent_path());
        std::ofstream(real, std::ios::binary) << c.bytes;
        fs::create_symlink(real, file);
        break;
    }

    auto indicator = startIndicator();
    ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator->pid())))
        << log();
    EXPECT_EQ(indicator->stop(), 0);
    const std::string text = log();
    if (c.logged != nullptr) {
      EXPECT_NE(text.find(std::string(c.logged) + file.string()), std::string::npos) << text;
    }
    switch (c.outcome) {
      case Outcome::keptAside:
        EXPECT_EQ(readFile(file.string() + ".corrupt"), c.bytes);
        EXPECT_NE(readFile(file).find(kSeeded), std::string::npos);
        break;
      case Outcome::leftAlone:
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
        break;
      case Outcome::writtenThrough: {
        EXPECT_TRUE(fs::is_symlink(file));
        const std::string written = readFile(real);
        EXPECT_NE(written.find("https://example.com/f"), std::string::npos) << written;
        EXPECT_NE(written.find(kSeeded), std::string::npos) << written;
        break;
      }
    }
    fs::remove(home_ / "Library/Logs/Vexilo.log");
  }
}

// A flag is wider than high: the tray's cell is widened until the flag's
// box fills the height of the panel's row, at every panel height.
TEST_F(DesktopEndToEnd, TheFlagFillsTheHeightOfTheTrayRow) {
  for (int panel : {24, 34, 50}) {
    SCOPED_TRACE("panel height " + std::to_string(panel));
    startTray(panel);
    auto indicator = startIndicator();
    ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator->pid())))
        << log();
    // The rows of the cell that hold the flag's red or blue.
    auto flagRows = [](const IconCell& cell) {
      int first = cell.height;
      int last = -1;
      for (int y = 0; y < cell.height; ++y) {
        for (int x = 0; x < cell.width; ++x) {
          const unsigned long p = cell.at(x, y);
          const int r = static_cast<int>((p >> 16) & 0xff);
          const int g = static_cast<int>((p >> 8) & 0xff);
          const int b = static_cast<int>(p & 0xff);
          if (red(r, g, b) || blue(r, g, b)) {
            first = std::min(first, y);
            last = std::max(last, y);
          }
        }
      }
      return last - first + 1;
    };
    std::optional<IconCell> cell;
    const bool filled = waitUntil(
        [&] {
          cell = iconCell();
          return cell && cell->width > cell->height && flagRows(*cell) >= cell->height - 2;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(cell.has_value());
    EXPECT_TRUE(filled) << "cell " << cell->width << "x" << cell->height << ", flag rows "
                        << flagRows(*cell);
    // The row's height is the panel's, less trayer's frame.
    EXPECT_EQ(cell->height, panel - 2);
    EXPECT_EQ(indicator->stop(), 0);
  }
}

// The keyboard sign, shown for a layout no flag stands for, is light grey:
// on a light panel only its outline sets it off. Counted: the cell's pixels
// whose lightness is far from the panel's.
TEST_F(DesktopEndToEnd, TheKeyboardSignStandsOutOnLightAndDarkPanels) {
  ASSERT_EQ(session_->setLayouts({"mn"}).status, 0);
  for (unsigned panel : {0xdcdcdcU, 0x202020U}) {
    SCOPED_TRACE(panel);
    startTray(24, panel);
    auto indicator = startIndicator();
    ASSERT_TRUE(waitForLog(home_.path(), "flag \u2328\ufe0f source=xkb:mn")) << log();
    const int background = lightness(panel);
    auto standingOut = [&](const IconCell& cell) {
      int count = 0;
      for (unsigned long p : cell.pixels) {
        count += std::abs(lightness(p) - background) >= 64;
      }
      return count;
    };
    // Its outline alone runs round the glyph: some 90 pixels in a 32x22 cell.
    std::optional<IconCell> cell;
    const bool seen = waitUntil(
        [&] {
          cell = iconCell();
          return cell && standingOut(*cell) >= 80;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(cell.has_value());
    EXPECT_TRUE(seen) << standingOut(*cell) << " of " << cell->pixels.size() << " pixels";
    EXPECT_EQ(indicator->stop(), 0);
  }
  ASSERT_EQ(session_->setLayouts({"us,ru,de"}).status, 0);
}

TEST_F(DesktopEndToEnd, ANoticeWhenAnotherClientHoldsSuperSpace) {
  Background holder({VEXILO_GRAB_HELPER}, environment(), home_ / "holder.out");
  ASSERT_TRUE(waitUntil([&] { return readFile(home_ / "holder.out") == "grabbed\n"; },
                        std::chrono::seconds(10)));

  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "INFO window title=\"Переключение недоступно\"")) << log();
  std::string text = log();
  EXPECT_NE(text.find("Не удалось зарегистрировать Command+Space (ошибка 10). Проверьте "
                      "конфликт с системными сочетаниями."),
            std::string::npos)
      << text;
  EXPECT_EQ(count(text, "hotkey Command+Space registered"), 0u);
  // The window is really there, with its title.
  ProcessResult search = session_->run({"/usr/bin/xdotool", "search", "--name", "Переключение"});
  EXPECT_EQ(search.status, 0);
  EXPECT_FALSE(search.out.empty());

  // The rest works without the hot key; the welcome waits for a launch
  // whose hot key works.
  session_->lockGroup(1);
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  EXPECT_EQ(count(log(), "Vexilo запущен"), 0u);
  // The launch seeded the tray position, and that is all it stored.
  std::string defaults;
  for (const auto& file : fs::directory_iterator(home_ / "Library/Preferences")) {
    defaults += readFile(file.path());
  }
  EXPECT_NE(defaults.find("NSStatusItem Preferred Position FlagIndicator"), std::string::npos);
  EXPECT_EQ(defaults.find("FirstRunShown"), std::string::npos) << defaults;
  EXPECT_EQ(indicator->stop(), 0);
}

TEST_F(DesktopEndToEnd, WithoutATrayHostTwoRepairsThenTheTaskbarWindowUntilATrayAppears) {
  stopTray();
  auto indicator = startIndicator();
  // The launch's check waits for a tray host until 10 s after launch first.
  ASSERT_TRUE(waitForLog(home_.path(), "FALLBACK visibility reason=нулевой размер кадра", 1,
                         std::chrono::seconds(60)))
      << log();
  EXPECT_EQ(count(log(), "PLACEMENT launch waiting tray-host=none"), 1u) << log();
  EXPECT_EQ(count(log(), "PLACEMENT launch waited ms="), 1u) << log();
  // The line that ends the wait, and the one that began it.
  EXPECT_EQ(count(log(), " tray-host=none\n"), 2u) << log();
  // The notice follows the fallback's line.
  ASSERT_TRUE(waitForLog(home_.path(), "INFO window title=\"Флаг не поместился на панели\""))
      << log();
  std::string text = log();
  for (const char* line :
       {"PLACEMENT launch PROBLEM=нулевой размер кадра x=0..0 repairs=0",
        "PLACEMENT after-repair-1 PROBLEM=нулевой размер кадра x=0..0 repairs=1",
        "PLACEMENT after-repair-2 PROBLEM=нулевой размер кадра x=0..0 repairs=2"}) {
    EXPECT_EQ(count(text, line), 1u) << line << "\n" << text;
  }
  EXPECT_EQ(count(text, "preferred position seeded 120.0"), 3u) << text;
  EXPECT_EQ(count(text, "INFO window title=\"Флаг не поместился на панели\""), 1u) << text;

  // The taskbar window is there, titled with the flag, and so is the notice.
  ProcessResult dock = session_->run({"/usr/bin/xdotool", "search", "--classname", "vexilo-dock"});
  ASSERT_EQ(dock.status, 0) << dock.err;
  std::string window = dock.out.substr(0, dock.out.find('\n'));
  ProcessResult title = session_->run({"/usr/bin/xdotool", "getwindowname", window});
  EXPECT_EQ(title.out, std::string(kFlagUS) + "\n");
  ProcessResult notice =
      session_->run({"/usr/bin/xdotool", "search", "--name", "Флаг не поместился"});
  EXPECT_EQ(notice.status, 0);

  // A tray host appears: the flag shows in it by itself.
  startTray();
  ASSERT_TRUE(waitUntil([&] { return trayStrip().countWhere(red) > 20; }, std::chrono::seconds(10)))
      << "red " << trayStrip().countWhere(red);
  EXPECT_GT(trayStrip().countWhere(blue), 10);
  // Only one notice in all.
  EXPECT_EQ(count(log(), "Флаг не поместился"), 1u);
  // The check after the new host sees the flag: the window and its notice go.
  ASSERT_TRUE(waitForLog(home_.path(), "FALLBACK window hidden")) << log();
  EXPECT_NE(log().find("PLACEMENT tray-host ok x="), std::string::npos) << log();
  EXPECT_FALSE(taskbarWindowShown());
  EXPECT_FALSE(fallbackNoticeShown());
  // The taskbar window does not hold up the quit.
  EXPECT_EQ(indicator->stop(), 0);
  EXPECT_EQ(count(log(), "terminating"), 1u);
}

TEST_F(DesktopEndToEnd, ATrayHostThatDiesLeavesTheTaskbarWindowUntilANewOneTakesTheFlag) {
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT launch ok x=")) << log();

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    stopTray();
    ASSERT_TRUE(waitForLog(home_.path(),
                           "PLACEMENT tray-host PROBLEM=нулевой размер кадра x=0..0 "
                           "repairs=0",
                           static_cast<std::size_t>(round)))
        << log();
    // The first time the fallback with its notice, after that the window alone.
    const std::string fallback = round == 1 ? "FALLBACK visibility reason=нулевой размер кадра"
                                            : "FALLBACK window shown reason=нулевой размер кадра";
    ASSERT_TRUE(waitForLog(home_.path(), fallback)) << log();
    ASSERT_TRUE(waitUntil([&] { return taskbarWindowShown(); }, std::chrono::seconds(10)));
    EXPECT_EQ(fallbackNoticeShown(), round == 1);

    startTray();
    ASSERT_TRUE(waitForLog(home_.path(), "FALLBACK window hidden", static_cast<std::size_t>(round)))
        << log();
    ASSERT_TRUE(waitUntil([&] { return iconCell().has_value(); }, std::chrono::seconds(10)));
    EXPECT_GT(trayStrip().countWhere(red), 20);
    EXPECT_FALSE(taskbarWindowShown());
    EXPECT_FALSE(fallbackNoticeShown());
  }
  EXPECT_EQ(count(log(), "INFO window title=\"Флаг не поместился на панели\""), 1u) << log();
  EXPECT_EQ(count(log(), "PLACEMENT tray-host ok x="), 2u) << log();
  EXPECT_EQ(indicator->stop(), 0);
}

TEST_F(DesktopEndToEnd, ATrayHostThatStartsAfterTheIndicatorTakesTheFlagWithoutATaskbarWindow) {
  stopTray();
  auto indicator = startIndicator();
  // As a panel that starts late at login: only once the check waits for it.
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT launch waiting tray-host=none")) << log();
  startTray();
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT launch ok x=")) << log();
  std::string text = log();
  EXPECT_EQ(count(text, "PLACEMENT launch waited ms="), 1u) << text;
  EXPECT_EQ(count(text, " tray-host=found\n"), 1u) << text;
  EXPECT_EQ(count(text, "PROBLEM"), 0u) << text;
  EXPECT_EQ(count(text, "FALLBACK"), 0u) << text;
  ASSERT_TRUE(
      waitUntil([&] { return trayStrip().countWhere(red) > 20; }, std::chrono::seconds(10)));
  ProcessResult dock = session_->run({"/usr/bin/xdotool", "search", "--classname", "vexilo-dock"});
  EXPECT_TRUE(dock.out.empty()) << dock.out;
  EXPECT_EQ(indicator->stop(), 0);
}

TEST_F(DesktopEndToEnd, OneChangeOfTheScreenIsOneCheck) {
  if (!fs::exists("/usr/bin/xrandr")) {
    GTEST_SKIP() << "xrandr is missing (scripts/install-deps.sh installs it)";
  }
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT launch ok x=")) << log();
  // A second mode for the screen, as a user picks another resolution; the
  // mode stays with the server, so a later run finds it there.
  session_->run({"/usr/bin/xrandr", "--newmode", "1024x768", "60", "1024", "1048", "1184", "1344",
                 "768", "771", "777", "806"});
  session_->run({"/usr/bin/xrandr", "--addmode", "screen", "1024x768"});
  struct ModeBack {
    const XSession& session;
    ~ModeBack() { session.run({"/usr/bin/xrandr", "--output", "screen", "--mode", "1280x800"}); }
  } modeBack{*session_};
  ProcessResult mode =
      session_->run({"/usr/bin/xrandr", "--output", "screen", "--mode", "1024x768"});
  ASSERT_EQ(mode.status, 0) << mode.err;
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT screen-or-wake ")) << log();
  // A layout change from another client is handled after the screen's
  // events have been: any second check of the same change is in the log
  // by then.
  session_->lockGroup(1);
  ASSERT_TRUE(waitForLog(home_.path(), "] flag " + std::string(kFlagRU))) << log();
  EXPECT_EQ(count(log(), "PLACEMENT screen-or-wake "), 1u) << log();
  EXPECT_EQ(indicator->stop(), 0);
}

TEST_F(DesktopEndToEnd, InTheTrayThePlacementIsFineAndTheDoctorSeesIt) {
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT launch ok x=")) << log();
  std::string text = log();
  EXPECT_NE(text.find(" auxTR=n/a insideNotch=unknown flag=" + std::string(kFlagUS)),
            std::string::npos)
      << text;
  EXPECT_EQ(count(text, "FALLBACK"), 0u);
  ProcessResult dock = session_->run({"/usr/bin/xdotool", "search", "--classname", "vexilo-dock"});
  EXPECT_TRUE(dock.out.empty());

  ProcessResult doctor = runProcess({kExecutable.string(), "--doctor"}, environment());
  std::cout << doctor.out;
  EXPECT_EQ(doctor.status, 0);
  EXPECT_EQ(doctor.err, "");
  EXPECT_NE(doctor.out.find("\nrunning: yes\n"), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find("\nmenuBarThickness: 24\n"), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find("\nscreens: 1\n  #0 1280x800 at (0,0) safeTop=0 notch=none\n"
                            "autostart: notRegistered sm=notRegistered legacy=none\nlog: " +
                            logPath(home_.path()).string() + " ("),
            std::string::npos)
      << doctor.out;
  EXPECT_NE(doctor.out.find("\n  ["), std::string::npos) << doctor.out;
  for (const char* recent : {"] started pid=", "] FRAME x=", "] PLACEMENT launch ok x="}) {
    EXPECT_EQ(count(doctor.out, recent), 1u) << recent << "\n" << doctor.out;
  }
  // The report starts nothing of the indicator and writes no log line.
  EXPECT_EQ(count(log(), "started pid="), 1u);
  EXPECT_EQ(indicator->stop(), 0);
}

// The session ends under a running indicator, or its terminal hangs up:
// either way it says "terminating" once and ends by itself.
TEST_F(DesktopEndToEnd, AHangUpRunsTheTerminationSequence) {
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator->pid()))) << log();
  ASSERT_EQ(::kill(indicator->pid(), SIGHUP), 0);
  ASSERT_TRUE(waitUntil([&] { return !indicator->running(); }, std::chrono::seconds(10)));
  EXPECT_EQ(indicator->stop(), 0);
  std::string text = log();
  EXPECT_EQ(count(text, "] terminating\n"), 1u) << text;
  EXPECT_GT(text.find("] terminating\n"), text.find("started pid=")) << text;
}

TEST_F(DesktopEndToEnd, TheXServerGoingAwayRunsTheTerminationSequence) {
  // A session of its own: the suite's server stays for the other tests.
  auto session = std::make_unique<XvfbServer>();
  ASSERT_TRUE(session->running());
  ASSERT_EQ(session->run({"/usr/bin/setxkbmap", "-layout", "us,ru"}).status, 0);
  auto env = environment();
  env["DISPLAY"] = session->display();
  Background indicator({kExecutable.string()}, env, home_ / "vexilo.out");
  ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator.pid()))) << log();

  session.reset();  // the server ends, as at the end of a session
  ASSERT_TRUE(waitUntil([&] { return !indicator.running(); }, std::chrono::seconds(10)));
  // Ended by exit, not by a signal; the toolkit may exit with 1 when it
  // notices first that its own connection broke.
  int status = indicator.stop();
  EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << readFile(home_ / "vexilo.out");
  std::string text = log();
  EXPECT_EQ(count(text, "] terminating\n"), 1u) << text << readFile(home_ / "vexilo.out");
  EXPECT_GT(text.find("] terminating\n"), text.find("started pid=")) << text;
}

// With too few descriptors libxcb would wait for ever for a reply whose
// descriptor could not be received: the indicator raises its own soft limit
// where the hard one allows, and otherwise refuses to start with one line.
TEST_F(DesktopEndToEnd, AnOpenFileLimitTooLowToRunIsRaisedOrRefused) {
  struct Case {
    const char* name;
    const char* limit;
    bool starts;
  };
  const Case cases[] = {
      {"soft limit of 12 under a higher hard one", "ulimit -Sn 12", true},
      {"hard limit of 12", "ulimit -n 12", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / "Library/Logs");
    Background indicator(
        {"/bin/sh", "-c", std::string(c.limit) + " && exec \"$0\"", kExecutable.string()},
        environment(), home_ / "vexilo.out");
    const std::string started = "started pid=" + std::to_string(indicator.pid());
    ASSERT_TRUE(waitUntil([&] { return !indicator.running() || count(log(), started) > 0; },
                          std::chrono::seconds(60)))
        << log();
    if (c.starts) {
      EXPECT_EQ(indicator.stop(), 0) << readFile(home_ / "vexilo.out");
      continue;
    }
    EXPECT_EQ(indicator.stop(), 1);
    EXPECT_NE(readFile(home_ / "vexilo.out")
                  .find("Vexilo: the open file limit is 12; the indicator needs at least 64 "
                        "(ulimit -n).\n"),
              std::string::npos)
        << readFile(home_ / "vexilo.out");
    EXPECT_NE(log().find("] start refused: open file limit=12 needed=64\n"), std::string::npos)
        << log();
  }
}

// SIGTERM ends the indicator even when its event loop cannot run the
// termination sequence: here the X server stops answering.
TEST_F(DesktopEndToEnd, TerminationSignalEndsAnIndicatorStuckOnItsXServer) {
  auto session = std::make_unique<XvfbServer>();
  ASSERT_TRUE(session->running());
  ASSERT_EQ(session->run({"/usr/bin/setxkbmap", "-layout", "us,ru"}).status, 0);
  auto env = environment();
  env["DISPLAY"] = session->display();
  Background indicator({kExecutable.string()}, env, home_ / "vexilo.out");
  ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator.pid()))) << log();

  ASSERT_EQ(::kill(session->pid(), SIGSTOP), 0);
  ASSERT_EQ(::kill(indicator.pid(), SIGTERM), 0);
  const bool ended = waitUntil([&] { return !indicator.running(); }, std::chrono::seconds(60));
  ::kill(session->pid(), SIGCONT);
  EXPECT_TRUE(ended) << log();
}

TEST_F(DesktopEndToEnd, WithoutADisplayOneLineAndStatusOne) {
  auto env = environment();
  env["DISPLAY"] = kUnset;
  ProcessResult result = runProcess({kExecutable.string()}, env);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(count(result.err, "\n"), 1u) << result.err;
  EXPECT_NE(result.err.find("X display"), std::string::npos) << result.err;

  env["DISPLAY"] = ":4093";  // nobody listens there
  result = runProcess({kExecutable.string()}, env);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(count(result.err, "\n"), 1u) << result.err;
}

TEST_F(DesktopEndToEnd, WithoutTheModuleOneLineAndStatusOne) {
  fs::path copy = home_ / "Copy.app/Contents/MacOS";
  fs::create_directories(copy);
  fs::copy_file(kExecutable, copy / "Vexilo");
  fs::copy_file(kBundle / "Contents/Info.plist", copy.parent_path() / "Info.plist");
  ProcessResult result = runProcess({(copy / "Vexilo").string()}, environment());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(count(result.err, "\n"), 1u) << result.err;
  EXPECT_NE(result.err.find("cannot load the desktop module"), std::string::npos) << result.err;

  // The one-shot modes never need it, and the program itself links
  // neither the toolkit nor Xlib.
  result = runProcess({(copy / "Vexilo").string(), "--version"}, environment());
  EXPECT_EQ(result.status, 0);
  ProcessResult libraries = runProcess({"/usr/bin/ldd", kExecutable.string()});
  ASSERT_EQ(libraries.status, 0);
  EXPECT_EQ(libraries.out.find("libQt"), std::string::npos) << libraries.out;
  EXPECT_EQ(libraries.out.find("libX11"), std::string::npos) << libraries.out;
}

}  // namespace
}  // namespace vexilo::test
