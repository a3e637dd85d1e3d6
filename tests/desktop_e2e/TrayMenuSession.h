// The session the tray-menu tests share: Xvfb with trayer as the tray host
// and two layouts, the accessibility bus through which menus are read, keys
// and clicks through XTEST, the loopback HTTPS feed, and the program started
// in a home of its own.
#pragma once

// The test framework first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "platform/UserDefaults.h"
#include "tests/support/Background.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/MenuWatch.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateTestBundle.h"
#include "tests/support/XInput.h"
#include "tests/support/XSession.h"
#include "vexilo/BuildSettings.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexilo::test {

inline constexpr const char* kXdotool = "/usr/bin/xdotool";
inline constexpr const char* kKeyboardSettings = "Открыть настройки клавиатуры";

class TrayMenuSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = std::make_unique<XSession>("1024x768x24"); }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    if (!session_->running()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
    if (!TrayHost::installed() || !std::filesystem::exists(kXdotool)) {
      GTEST_SKIP() << "trayer or xdotool is missing (scripts/install-deps.sh installs them)";
    }
    ASSERT_EQ(session_->setLayouts({"us,ru"}).status, 0);
    session_->lockGroup(0);
    input_ = &session_->input();
    ASSERT_TRUE(input_->available()) << "the X server has no XTEST extension";
    if (!std::filesystem::exists(AccessibleSession::kBusService)) {
      GTEST_SKIP() << "the accessibility bus is missing (scripts/install-deps.sh installs it)";
    }
    a11y_ = std::make_unique<AccessibleSession>(home_.path(),
                                                session_->sessionEnvironment(home_.path()));
    ASSERT_TRUE(a11y_->ready()) << a11y_->output();
    menu_ = std::make_unique<MenuDriver>(*a11y_, *input_);
    tray_ = std::make_unique<TrayHost>(*session_, environment(), home_ / "trayer.out");
    ASSERT_TRUE(tray_->ready());
    // The welcome window would take the first click's place.
    ASSERT_TRUE(defaults().set("FirstRunShown", true));
  }

  platform::UserDefaults defaults() const {
    return platform::UserDefaults(
        platform::UserDefaults::fileForDomain(home_.path().string(), build::applicationBundleID));
  }

  std::map<std::string, std::string> environment() const {
    auto environment = session_->sessionEnvironment(home_.path());
    environment["SSL_CERT_FILE"] = feed_.caFile().string();
    environment["SSL_CERT_DIR"] = kUnset;
    if (a11y_) {
      for (const auto& [name, value] : a11y_->programEnvironment()) {
        environment[name] = value;
      }
    }
    return environment;
  }

  std::string log() const { return readLog(home_.path()); }

  // `overrides` on top of the session's environment.
  std::unique_ptr<Background> startIndicator(
      const std::filesystem::path& bundle, const std::map<std::string, std::string>& overrides = {}) {
    auto env = environment();
    for (const auto& [name, value] : overrides) {
      env.insert_or_assign(name, value);
    }
    auto indicator = std::make_unique<Background>(
        std::vector<std::string>{(bundle / "Contents/MacOS/Vexilo").string()}, env,
        home_ / "vexilo.out");
    EXPECT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator->pid())))
        << log() << readFile(home_ / "vexilo.out");
    return indicator;
  }

  struct Pixels {
    std::vector<unsigned long> rgb;
    int countWhere(const std::function<bool(int, int, int)>& test) const {
      int n = 0;
      for (unsigned long p : rgb) {
        n += test(static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                  static_cast<int>(p & 0xff))
                 ? 1
                 : 0;
      }
      return n;
    }
  };
  // A rectangle measured from the bottom-right corner of the screen.
  Pixels fromBottomRight(int right, int bottom, int width, int height) const {
    Display* display = session_->connection().display();
    int screenWidth = DisplayWidth(display, DefaultScreen(display));
    int screenHeight = DisplayHeight(display, DefaultScreen(display));
    Pixels pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), screenWidth - right - width,
                              screenHeight - bottom - height, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
      return pixels;
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        pixels.rgb.push_back(XGetPixel(image, x, y));
      }
    }
    XDestroyImage(image);
    return pixels;
  }
  // trayer's strip at the bottom right, where the one icon sits.
  Pixels tray() const { return fromBottomRight(0, 0, 24, 24); }
  // Where the menu opens: above and left of the icon.
  Pixels menuArea() const { return fromBottomRight(24, 24, 200, 100); }
  static bool light(int r, int g, int b) { return r > 200 && g > 200 && b > 200; }
  static bool blue(int r, int g, int b) { return b > r + 25 && b > g + 25; }
  static bool gold(int r, int g, int b) { return r > 180 && g > 130 && b < 90; }
  static bool red(int r, int g, int b) { return r > g + 60 && r > b + 60 && g < 100; }
  static bool colourful(int r, int g, int b) {
    return std::max({r, g, b}) - std::min({r, g, b}) > 60;
  }
  static bool orange(int r, int g, int b) {
    return r > 180 && g > 80 && g < 170 && b < 110 && r > g + 50;
  }

  // Clicks the tray icon and waits until its menu is on the screen.
  void openMenu() {
    ASSERT_TRUE(waitUntil([&] { return !a11y_->current(); }, std::chrono::seconds(10)))
        << "a menu is still open";
    Display* display = session_->connection().display();
    int x = DisplayWidth(display, DefaultScreen(display)) - 12;
    int y = DisplayHeight(display, DefaultScreen(display)) - 12;
    ASSERT_TRUE(waitUntil([&] { return !input_->menuWindowShown(); }, std::chrono::seconds(10)))
        << "a menu window is still on the screen";
    // The icon must be in the tray, drawn, before a click can reach it.
    ASSERT_TRUE(waitUntil([&] { return tray().countWhere(colourful) > 20; },
                          std::chrono::seconds(30)))
        << "no flag in the tray";
    ASSERT_TRUE(input_->click(x, y));
    ASSERT_TRUE(menu_->waitForMenuWith(kKeyboardSettings));
  }
  void screenshot(const std::string& name) {
    session_->run({"/usr/bin/import", "-window", "root", (home_ / name).string()});
  }
  // Whether a window with this title is mapped.
  bool windowShown(const std::string& title) {
    return !session_->run({kXdotool, "search", "--onlyvisible", "--name", title}).out.empty();
  }
  // Focuses the window (and waits until it has the focus), then types the
  // key that closes it, and waits until it has gone.
  void closeWindowWith(const std::string& title, KeySym key) {
    ASSERT_EQ(
        session_
            ->run({kXdotool, "search", "--onlyvisible", "--name", title, "windowfocus", "--sync"})
            .status,
        0);
    ASSERT_TRUE(input_->tap(key));
    ASSERT_TRUE(waitUntil([&] { return !windowShown(title); }, std::chrono::seconds(15)))
        << title << " is still on the screen";
  }

  static inline std::unique_ptr<XSession> session_;
  TempDir home_;
  HttpsTestServer feed_;
  XInput* input_ = nullptr;
  std::unique_ptr<TrayHost> tray_;
  std::unique_ptr<AccessibleSession> a11y_;
  std::unique_ptr<MenuDriver> menu_;
};

// The same with a bundle built with test settings (its own release key),
// whose update checks go to the loopback feed.
class UpdateTrayMenuSession : public TrayMenuSession {
 protected:
  void SetUp() override {
    TrayMenuSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    VEXILO_REQUIRE_SERVER(feed_);
    ASSERT_TRUE(updateTestBundleBuilt())
        << "the test-settings program is missing; build the vexilo_test_bundle target";
    ASSERT_TRUE(assembleUpdateTestBundle(bundle_));
  }

  // Serves a release of this build and number as NAME; the defaults point
  // the feed at it.
  void offer(const std::string& name, const std::string& version, std::int64_t build) {
    auto url = offerRelease(feed_, name, version, build, work_.path());
    ASSERT_TRUE(url);
    ASSERT_TRUE(defaults().set("VXUpdateFeedURL", *url));
  }

  TempDir work_;
  TempDir app_;
  std::filesystem::path bundle_ = app_ / "Vexilo.app";
};

}  // namespace vexilo::test
