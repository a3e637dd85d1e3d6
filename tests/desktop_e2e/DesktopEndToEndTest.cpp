// The indicator as a user runs it: Xvfb with trayer as the tray host and
// three layouts, the bundle started with a temporary HOME, keys sent with
// xdotool, and the result read from the X server, the screen and the log.

// The test framework first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "platform/desktop/XConnection.h"
#include "platform/desktop/XkbLayouts.h"
#include "tests/support/Background.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;
using platform::desktop::XConnection;
using platform::desktop::XkbLayouts;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
const fs::path kExecutable = kBundle / "Contents/MacOS/Vexilo";
constexpr const char* kTrayer = "/usr/bin/trayer";
constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";
constexpr const char* kFlagDE = "\U0001F1E9\U0001F1EA";

class DesktopEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.running()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
    if (!fs::exists(kTrayer) || !fs::exists("/usr/bin/xdotool")) {
      GTEST_SKIP() << "trayer or xdotool is missing (scripts/install-deps.sh installs them)";
    }
    ASSERT_EQ(server_.run({"/usr/bin/setxkbmap", "-layout", "us,ru,de"}).status, 0);
    x_ = XConnection::open(server_.display().c_str());
    ASSERT_NE(x_, nullptr);
    tray_ = std::make_unique<Background>(
        std::vector<std::string>{kTrayer, "--edge", "bottom", "--align", "right", "--height", "24",
                                 "--widthtype", "request", "--SetDockType", "true"},
        environment(), home_ / "trayer.out");
    // The tray host is there once it owns the system tray selection.
    Atom traySelection = XInternAtom(x_->display(), "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_TRUE(waitUntil([&] { return XGetSelectionOwner(x_->display(), traySelection) != None; },
                          std::chrono::seconds(10)));
  }

  std::map<std::string, std::string> environment() const {
    return {{"DISPLAY", server_.display()},
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_RUNTIME_DIR", home_.path().string()},
            {"TMPDIR", home_.path().string()},
            {"XAUTHORITY", kUnset},
            {"DBUS_SESSION_BUS_ADDRESS", kUnset}};
  }

  fs::path logFile() const { return home_ / "Library/Logs/Vexilo.log"; }
  std::string log() const { return readFile(logFile()); }

  std::unique_ptr<Background> startIndicator(const std::string& outputName = "vexilo.out") {
    return std::make_unique<Background>(std::vector<std::string>{kExecutable.string()},
                                        environment(), home_ / outputName);
  }

  // Waits until the log holds `part` at least `times` times.
  bool waitForLog(const std::string& part, std::size_t times = 1) {
    return waitUntil([&] { return count(log(), part) >= times; }, std::chrono::seconds(10));
  }

  int lockedGroup() const {
    XkbLayouts layouts(*x_, [](XkbLayouts::Change) {});
    return layouts.lockedGroup().value_or(-1);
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
    Display* display = x_->display();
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

  static inline XvfbServer server_;
  TempDir home_;
  std::unique_ptr<XConnection> x_;
  std::unique_ptr<Background> tray_;
};

TEST_F(DesktopEndToEnd, FlagFollowsSuperSpaceAndOtherClients) {
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog("started pid=" + std::to_string(indicator->pid()) +
                         " autosave=FlagIndicator current=xkb:us event-driven=1"))
      << log();
  std::string launched = log();
  EXPECT_EQ(count(launched, "hotkey Command+Space registered"), 1u);
  EXPECT_EQ(count(launched, std::string("flag ") + kFlagUS + " source=xkb:us"), 1u);
  // The launch-at-login state follows the launch line.
  ASSERT_TRUE(waitForLog("autostart state=")) << log();
  std::size_t autostart = log().find("autostart state=notRegistered sm=notRegistered legacy=none");
  ASSERT_NE(autostart, std::string::npos) << log();
  EXPECT_GT(autostart, log().find("started pid=")) << log();
  ASSERT_TRUE(waitForLog("INFO window title=\"Vexilo запущен\"")) << log();

  // The US flag in the tray: its red stripes and blue canton.
  ASSERT_TRUE(waitUntil([&] { return trayStrip().countWhere(red) > 20; }, std::chrono::seconds(5)))
      << "red " << trayStrip().countWhere(red) << " blue " << trayStrip().countWhere(blue);
  Strip us = trayStrip();
  EXPECT_GT(us.countWhere(blue), 10);
  EXPECT_EQ(us.countWhere(gold), 0);

  // One tap: the next layout.
  ASSERT_EQ(server_.run({"/usr/bin/xdotool", "key", "super+space"}).status, 0);
  ASSERT_TRUE(waitForLog("hotkey switch from=xkb:us to=xkb:ru status=0")) << log();
  ASSERT_TRUE(waitForLog(std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  EXPECT_EQ(lockedGroup(), 1);
  ASSERT_TRUE(waitUntil([&] { return trayStrip().pixels != us.pixels; }, std::chrono::seconds(5)));

  // Two taps with Super held: two layouts on, in one switch (ru -> de -> us).
  ASSERT_EQ(server_
                .run({"/usr/bin/xdotool", "keydown", "super", "key", "space", "key", "space",
                      "keyup", "super"})
                .status,
            0);
  ASSERT_TRUE(waitForLog("hotkey switch from=xkb:ru to=xkb:us status=0")) << log();
  ASSERT_TRUE(waitForLog(std::string("flag ") + kFlagUS + " source=xkb:us", 2)) << log();
  EXPECT_EQ(lockedGroup(), 0);
  EXPECT_EQ(count(log(), "to=xkb:de"), 0u) << "no intermediate switch";

  // A change made by another client is followed too.
  XkbLockGroup(x_->display(), XkbUseCoreKbd, 2);
  XSync(x_->display(), False);
  ASSERT_TRUE(waitForLog(std::string("flag ") + kFlagDE + " source=xkb:de")) << log();
  ASSERT_TRUE(
      waitUntil([&] { return trayStrip().countWhere(gold) > 10; }, std::chrono::seconds(5)));

  EXPECT_EQ(indicator->stop(), 0);
  EXPECT_EQ(count(log(), "terminating"), 1u);
}

TEST_F(DesktopEndToEnd, ASecondInstanceLeavesTheFirstRunning) {
  auto first = startIndicator();
  ASSERT_TRUE(waitForLog("started pid=" + std::to_string(first->pid()))) << log();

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

TEST_F(DesktopEndToEnd, ANoticeWhenAnotherClientHoldsSuperSpace) {
  Background holder({VEXILO_GRAB_HELPER}, environment(), home_ / "holder.out");
  ASSERT_TRUE(waitUntil([&] { return readFile(home_ / "holder.out") == "grabbed\n"; },
                        std::chrono::seconds(10)));

  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog("INFO window title=\"Переключение недоступно\"")) << log();
  std::string text = log();
  EXPECT_NE(text.find("Не удалось зарегистрировать Command+Space (ошибка 10). Проверьте "
                      "конфликт с системными сочетаниями."),
            std::string::npos)
      << text;
  EXPECT_EQ(count(text, "hotkey Command+Space registered"), 0u);
  // The window is really there, with its title.
  ProcessResult search = server_.run({"/usr/bin/xdotool", "search", "--name", "Переключение"});
  EXPECT_EQ(search.status, 0);
  EXPECT_FALSE(search.out.empty());

  // The rest works without the hot key; the welcome waits for a launch
  // whose hot key works.
  XkbLockGroup(x_->display(), XkbUseCoreKbd, 1);
  XSync(x_->display(), False);
  ASSERT_TRUE(waitForLog(std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  EXPECT_EQ(count(log(), "Vexilo запущен"), 0u);
  EXPECT_FALSE(fs::exists(home_ / "Library/Preferences"));
  EXPECT_EQ(indicator->stop(), 0);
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
