// A layout per window as a user has it on X11: Xvfb with openbox as the
// window manager and trayer as the tray host, plain windows of a client of
// the test's own, the focus moved as a pager moves it (_NET_ACTIVE_WINDOW),
// the layouts changed with Super+Space and by another client, the switch
// worked from the menu; the results read from the log, the defaults and the
// tray's pixels.

// The test framework first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "tests/desktop_e2e/TrayMenuSession.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/XInput.h"
#include "tests/support/XSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
constexpr const char* kPerWindow = "Раскладка для каждого окна";
constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";
constexpr const char* kFlagDE = "\U0001F1E9\U0001F1EA";
constexpr const char* kNoticeTitle = "Флаг не поместился на панели";
constexpr std::chrono::seconds kWindowStep{15};

std::string flagLine(const char* flag, const std::string& source) {
  return std::string("flag ") + flag + " source=xkb:" + source;
}

std::string restoredLine(std::uint32_t window, const std::string& source) {
  return "layout restored window=" + std::to_string(window) + " source=xkb:" + source;
}

class WindowLayoutsEndToEnd : public TrayMenuSession {
 protected:
  void SetUp() override {
    TrayMenuSession::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (!WindowManager::installed()) {
      GTEST_SKIP() << "openbox is missing (scripts/install-deps.sh installs it)";
    }
    ASSERT_EQ(session_->setLayouts({"us,ru,de"}).status, 0);
    session_->lockGroup(0);
    startWindowManager();
    windows_ = std::make_unique<ClientWindows>(*session_);
    ASSERT_TRUE(windows_->connected());
  }

  void startWindowManager() {
    manager_ = std::make_unique<WindowManager>(
        *session_, session_->sessionEnvironment(home_.path()), home_ / "openbox.out");
    ASSERT_TRUE(manager_->ready()) << readFile(home_ / "openbox.out");
  }

  // A window of the test's client, once the window manager manages it.
  std::uint32_t openWindow(const std::string& title,
                           std::optional<std::uint32_t> reuse = std::nullopt) {
    std::uint32_t window = windows_->open(title, reuse);
    EXPECT_NE(window, 0u) << title;
    EXPECT_TRUE(waitUntil([&] { return managed(window); }, kWindowStep)) << title;
    return window;
  }
  bool managed(std::uint32_t window) const {
    auto listed = session_->managedWindows();
    return std::find(listed.begin(), listed.end(), window) != listed.end();
  }
  // Focuses the window as a pager does, and waits until the window manager
  // says it has the focus.
  void focus(std::uint32_t window) {
    session_->activate(window);
    ASSERT_TRUE(waitUntil([&] { return session_->activeWindow() == window; }, kWindowStep))
        << "window " << window << " did not get the focus";
  }

  // The program's taskbar window, found by its instance name among the
  // managed windows.
  std::optional<std::uint32_t> taskbarWindow() const {
    Display* display = session_->connection().display();
    for (std::uint32_t window : session_->managedWindows()) {
      XClassHint hint{};
      if (XGetClassHint(display, window, &hint) == 0) {
        continue;
      }
      bool ours = hint.res_name != nullptr && std::strcmp(hint.res_name, "vexilo-dock") == 0;
      XFree(hint.res_name);
      XFree(hint.res_class);
      if (ours) {
        return window;
      }
    }
    return std::nullopt;
  }

  // The switch as the open menu shows it.
  std::optional<MenuEntry> perWindowEntry() const {
    std::optional<MenuView> menu = a11y_->current();
    if (!menu || menu->entry(kPerWindow) == nullptr) {
      return std::nullopt;
    }
    return *menu->entry(kPerWindow);
  }

  // A shown window with this title, by xdotool's search.
  std::optional<std::uint32_t> windowTitled(const std::string& title) const {
    std::string found = session_->run({kXdotool, "search", "--onlyvisible", "--name", title}).out;
    if (found.empty()) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::stoul(found));
  }

  std::unique_ptr<WindowManager> manager_;
  std::unique_ptr<ClientWindows> windows_;
};

// The whole story, with the switch turned on from the menu: a switch in one
// window, another window starts on the first layout and keeps its own, each
// comes back with its layout and the flag follows, and a closed window's
// layout is forgotten (a new window under its id starts afresh).
TEST_F(WindowLayoutsEndToEnd, TurnedOnFromTheMenuEachWindowKeepsItsOwnLayout) {
  auto indicator = startIndicator(kBundle);
  ASSERT_TRUE(waitForLog(home_.path(), flagLine(kFlagUS, "us"))) << log();
  const std::uint32_t a = openWindow("Окно A");
  const std::uint32_t b = openWindow("Окно B");
  focus(a);

  openMenu();
  std::optional<MenuEntry> entry = perWindowEntry();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->enabled);
  EXPECT_FALSE(entry->checked);
  ASSERT_TRUE(menu_->choose(kPerWindow));
  ASSERT_TRUE(waitForLog(home_.path(), "layout per window on")) << log();
  EXPECT_TRUE(defaults().boolean("VXLayoutPerWindow"));
  // Working the tray's menu leaves the focus where it was.
  EXPECT_EQ(session_->activeWindow(), a);

  // Super+Space in A; B starts on the first layout, then another client
  // switches it to the third.
  ASSERT_TRUE(input_->tapWith({XK_Super_L}, XK_space));
  ASSERT_TRUE(waitForLog(home_.path(), flagLine(kFlagRU, "ru"))) << log();
  focus(b);
  ASSERT_TRUE(waitForLog(home_.path(), restoredLine(b, "us"))) << log();
  ASSERT_TRUE(waitForLog(home_.path(), flagLine(kFlagUS, "us"), 2)) << log();
  EXPECT_EQ(session_->lockedGroup(), 0);
  session_->lockGroup(2);
  ASSERT_TRUE(waitForLog(home_.path(), flagLine(kFlagDE, "de"))) << log();

  // Back and forth: each window comes back with its own.
  focus(a);
  ASSERT_TRUE(waitForLog(home_.path(), restoredLine(a, "ru"))) << log();
  ASSERT_TRUE(waitForLog(home_.path(), flagLine(kFlagRU, "ru"), 2)) << log();
  EXPECT_EQ(session_->lockedGroup(), 1);
  focus(b);
  ASSERT_TRUE(waitForLog(home_.path(), restoredLine(b, "de"))) << log();
  ASSERT_TRUE(waitForLog(home_.path(), flagLine(kFlagDE, "de"), 2)) << log();
  EXPECT_EQ(session_->lockedGroup(), 2);
  // Black, red and gold in the tray.
  EXPECT_TRUE(waitUntil([&] { return tray().countWhere(gold) > 10; }, std::chrono::seconds(5)));

  // A closes. A window the client makes under A's id afterwards is new to
  // the program: the first layout, not A's.
  windows_->close(a);
  ASSERT_TRUE(waitUntil([&] { return !managed(a); }, kWindowStep));
  const std::uint32_t c = openWindow("Окно C", a);
  ASSERT_EQ(c, a);
  focus(c);
  ASSERT_TRUE(waitForLog(home_.path(), restoredLine(c, "us"))) << log();
  EXPECT_EQ(count(log(), restoredLine(a, "ru")), 1u) << log();
  EXPECT_EQ(session_->lockedGroup(), 0);

  // Off again from the menu, which shows it on.
  openMenu();
  entry = perWindowEntry();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->checked);
  ASSERT_TRUE(menu_->choose(kPerWindow));
  ASSERT_TRUE(waitForLog(home_.path(), "layout per window off")) << log();
  EXPECT_FALSE(defaults().boolean("VXLayoutPerWindow"));
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

// On from the stored setting, with no tray: the taskbar window stands in
// for the tray icon, and a visit to it (or to the program's notice) is no
// visit to a window of the user's. A is focused on the second layout before
// the program starts; the focus moves to the program's windows and on to B,
// new, which gets the first layout (had the program's windows counted, they
// would have taken the first layout themselves, and B would have found it
// already there).
TEST_F(WindowLayoutsEndToEnd, OnFromTheDefaultsTheTaskbarWindowKeepsNoLayout) {
  ASSERT_TRUE(defaults().set("VXLayoutPerWindow", true));
  ASSERT_TRUE(tray_->stop());
  const std::uint32_t a = openWindow("Окно A");
  const std::uint32_t b = openWindow("Окно B");
  focus(a);
  session_->lockGroup(1);
  auto indicator = startIndicator(kBundle);
  std::optional<std::uint32_t> taskbar;
  ASSERT_TRUE(waitUntil(
      [&] {
        taskbar = taskbarWindow();
        return taskbar.has_value();
      },
      std::chrono::seconds(30)))
      << log();
  // The notice that the flag is in a window now comes up too and takes the
  // focus itself; another window of the program's.
  std::optional<std::uint32_t> notice;
  ASSERT_TRUE(waitUntil(
      [&] {
        notice = windowTitled(kNoticeTitle);
        return notice && session_->activeWindow() == notice;
      },
      kWindowStep))
      << log();
  EXPECT_EQ(count(log(), "layout restored"), 0u) << log();

  focus(*taskbar);
  focus(b);
  ASSERT_TRUE(waitForLog(home_.path(), restoredLine(b, "us"))) << log();
  ASSERT_TRUE(waitForLog(home_.path(), flagLine(kFlagUS, "us"))) << log();
  EXPECT_EQ(count(log(), "layout restored window=" + std::to_string(*taskbar) + " "), 0u) << log();
  focus(a);
  ASSERT_TRUE(waitForLog(home_.path(), restoredLine(a, "ru"))) << log();
  EXPECT_EQ(session_->lockedGroup(), 1);
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

// Without a window manager nobody says which window has the focus: the
// switch is shown disabled, even with the setting stored on. A window
// manager that starts later is seen the next time the menu opens.
TEST_F(WindowLayoutsEndToEnd, TheSwitchIsDisabledWithoutAWindowManager) {
  ASSERT_TRUE(manager_->stop());
  ASSERT_TRUE(defaults().set("VXLayoutPerWindow", true));
  auto indicator = startIndicator(kBundle);

  openMenu();
  std::optional<MenuEntry> entry = perWindowEntry();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->enabled);
  EXPECT_FALSE(entry->checked);
  ASSERT_TRUE(menu_->closeAll());

  startWindowManager();
  openMenu();
  entry = perWindowEntry();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->enabled);
  ASSERT_TRUE(menu_->closeAll());
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

}  // namespace
}  // namespace vexilo::test
