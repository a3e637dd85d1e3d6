// The whole program in a real GNOME Shell 43, headless: on Wayland and on
// X11, with three input sources. GNOME's own Super+Space switches (typed on
// the compositor's keyboard through mutter's remote-desktop service), its
// Settings edit the list (another process writing the key), and the flag
// follows; the item registers with the AppIndicator extension's watcher,
// and without the extension the flag goes to the taskbar window with a
// notice that names the extension's package.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/gnome/GnomeShellSession.h"
#include "tests/support/Background.h"
#include "tests/support/Files.h"
#include "tests/support/IndicatorLog.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;
using Backend = GnomeShellSession::Backend;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";
constexpr const char* kFlagDE = "\U0001F1E9\U0001F1EA";
// A shell on a loaded machine takes its time with every step.
constexpr std::chrono::seconds kLimit{60};

std::string flagLine(const char* flag, const char* source) {
  return std::string("flag ") + flag + " source=" + source;
}

class GnomeEndToEnd {
 protected:
  void start(Backend backend, bool appIndicator) {
    if (auto missing = GnomeShellSession::missing(backend, appIndicator); !missing.empty()) {
      GTEST_SKIP() << "not installed: " << missing.front()
                   << " (scripts/install-deps.sh installs it)";
    }
    session_ = std::make_unique<GnomeShellSession>(
        GnomeShellSession::Options{.backend = backend, .appIndicator = appIndicator});
    ASSERT_TRUE(session_->ready()) << session_->failure() << "\n" << session_->log();
    if (appIndicator) {
      ASSERT_TRUE(session_->waitForStatusNotifierWatcher()) << session_->log();
    }
    std::map<std::string, std::string> environment = session_->environment();
    // Layout names in English; the program's home is the session's.
    environment["LANG"] = "C.UTF-8";
    environment["LANGUAGE"] = kUnset;
    environment["LC_ALL"] = kUnset;
    environment["QT_QPA_PLATFORM"] = kUnset;
    indicator_ = std::make_unique<Background>(
        std::vector<std::string>{(kBundle / "Contents/MacOS/Vexilo").string()}, environment,
        session_->home() / "vexilo.out");
    ASSERT_TRUE(waitForLog(home(), "started pid=", 1, kLimit)) << log() << output();
  }

  const fs::path& home() const { return session_->home(); }
  std::string log() const { return readLog(home()); }
  std::string output() const { return readFile(home() / "vexilo.out"); }

  std::unique_ptr<GnomeShellSession> session_;
  std::unique_ptr<Background> indicator_;
};

class GnomeSwitching : public GnomeEndToEnd, public ::testing::TestWithParam<Backend> {};

TEST_P(GnomeSwitching, TheFlagFollowsGnomesOwnSwitcherAndItsSettings) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam(), /*appIndicator=*/true));
  if (IsSkipped()) {
    return;
  }
  ASSERT_TRUE(waitForLog(home(), flagLine(kFlagUS, "xkb:us"), 1, kLimit)) << log();
  EXPECT_NE(log().find("current=xkb:us event-driven=1"), std::string::npos) << log();
  // GNOME keeps Super+Space: the program says so and leaves it alone.
  EXPECT_NE(log().find("hotkey Command+Space unavailable status=-9880 switching=desktop-shortcut"),
            std::string::npos)
      << log();

  // The item is in the top bar through the extension.
  ASSERT_TRUE(waitUntil(
      [&] {
        auto items = session_->statusNotifierItems();
        return items && !items->empty();
      },
      kLimit))
      << log() << output();

  // The source used before (none yet: the next one).
  ASSERT_TRUE(session_->pressSuperSpace()) << session_->failure();
  ASSERT_TRUE(waitForLog(home(), flagLine(kFlagRU, "xkb:ru"), 1, kLimit)) << log();
  // Shift: the source used longest ago.
  ASSERT_TRUE(session_->pressShiftSuperSpace()) << session_->failure();
  ASSERT_TRUE(waitForLog(home(), flagLine(kFlagDE, "xkb:de"), 1, kLimit)) << log();
  EXPECT_EQ(count(log(), flagLine(kFlagUS, "xkb:us")), 1u) << log();
  EXPECT_EQ(count(log(), flagLine(kFlagRU, "xkb:ru")), 1u) << log();

  // The user removes German in GNOME's Settings: GNOME falls back to the
  // source used before it, and so does the flag.
  ProcessResult edited = session_->run({"/usr/bin/gsettings", "set",
                                        GnomeShellSession::kInputSourcesSchema, "sources",
                                        "[('xkb', 'us'), ('xkb', 'ru')]"});
  ASSERT_EQ(edited.status, 0) << edited.err;
  ASSERT_TRUE(waitForLog(home(), flagLine(kFlagRU, "xkb:ru"), 2, kLimit)) << log();
  EXPECT_EQ(log().find("hotkey switch"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Backends, GnomeSwitching, ::testing::Values(Backend::wayland, Backend::x11),
                         [](const auto& info) {
                           return std::string(info.param == Backend::wayland ? "Wayland" : "X11");
                         });

class GnomeWithoutTray : public GnomeEndToEnd, public ::testing::Test {};

// On X11 the taskbar window can be looked for on the display.
TEST_F(GnomeWithoutTray, TheFlagGoesToTheTaskbarWindowAndTheNoticeNamesTheExtension) {
  ASSERT_NO_FATAL_FAILURE(start(Backend::x11, /*appIndicator=*/false));
  if (IsSkipped()) {
    return;
  }
  ASSERT_TRUE(waitForLog(home(), "FALLBACK tray-host=none package=gnome-shell-extension-appindicator",
                         1, kLimit))
      << log() << output();
  EXPECT_TRUE(waitForLog(home(), "INFO window title=\"Флаг не поместился на панели\"", 1, kLimit))
      << log();
  ASSERT_TRUE(waitUntil(
      [&] {
        return session_->run({"/usr/bin/xdotool", "search", "--onlyvisible", "--classname",
                              "vexilo-dock"})
                   .status == 0;
      },
      kLimit))
      << log();

  // The flag in the window follows GNOME's switch too.
  ASSERT_TRUE(session_->pressSuperSpace()) << session_->failure();
  ASSERT_TRUE(waitForLog(home(), flagLine(kFlagRU, "xkb:ru"), 1, kLimit)) << log();
  EXPECT_EQ(count(log(), "FALLBACK tray-host=none"), 1u) << log();
}

}  // namespace
}  // namespace vexilo::test
