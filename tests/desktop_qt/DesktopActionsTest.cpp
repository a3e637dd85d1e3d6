// Which program each desktop action starts, with a folder of stand-in
// programs as PATH and a runner that records instead of starting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/qt/FreedesktopActions.h"
#include "tests/desktop_qt/QtFixture.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;
using platform::qt::FreedesktopActions;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DesktopActionsTest : public QtFixture {
 protected:
  // Writes each name into bin_ as a shell script that just exits 0, with owner read, write and
  // execute bits, so a program lookup in bin_ finds it; a name given twice is simply rewritten.
  void install(const std::vector<std::string>& programs) {
    for (const auto& name : programs) {
      fs::path path = bin_ / name;
      std::ofstream(path) << "#!/bin/sh\nexit 0\n";
      fs::permissions(path, fs::perms::owner_all);
    }
  }
  FreedesktopActions actions(const std::string& desktop) {
    // The search path lists a relative folder before bin_, while at() builds absolute bin_ paths,
    // so every expected argument list requires the program to have been found in bin_.
    return FreedesktopActions(desktop, "relative/bin:" + bin_.path().string(),
                              [this](const std::vector<std::string>& argv) {
                                // Records the argument list instead of starting anything and
                                // reports success, so a false result can only come from the
                                // actions finding no program.
                                started.push_back(argv);
                                return true;
                              });
  }
  // Absolute path of a program in bin_, the form expected as the first argument.
  std::string at(const std::string& name) const { return (bin_ / name).string(); }

  TempDir bin_;
  // One entry per runner call.
  std::vector<std::vector<std::string>> started;
};

TEST_F(DesktopActionsTest, KeyboardSettingsOfTheRunningDesktopElseTheFirstInstalled) {
  install(
      {"gnome-control-center", "xfce4-keyboard-settings", "systemsettings", "cinnamon-settings"});
  struct Case {
    std::string desktop;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"XFCE", {at("xfce4-keyboard-settings")}},
      {"KDE", {at("systemsettings"), "kcm_keyboard"}},
      {"X-Cinnamon", {at("cinnamon-settings"), "keyboard"}},
      {"ubuntu:GNOME", {at("gnome-control-center"), "keyboard"}},
      // A desktop without its own program installed: the first one there is.
      {"MATE", {at("gnome-control-center"), "keyboard"}},
      {"", {at("gnome-control-center"), "keyboard"}},
  };
  for (const Case& c : cases) {
    // Cleared per case so each case sees only its own start.
    started.clear();
    EXPECT_TRUE(actions(c.desktop).openKeyboardSettings()) << c.desktop;
    // A single element means exactly one program started per call.
    EXPECT_THAT(started, ElementsAre(c.argv)) << c.desktop;
  }
}

TEST_F(DesktopActionsTest, NoKeyboardSettingsInstalledStartsNothing) {
  install({"xdg-open"});
  EXPECT_FALSE(actions("GNOME").openKeyboardSettings());
  EXPECT_THAT(started, IsEmpty());
}

TEST_F(DesktopActionsTest, AddressesGoToTheDesktopsHandlerAsOneArgument) {
  install({"xdg-open"});
  // The space, '&' and '$(id)' must arrive unchanged in one argument, so nothing may split or
  // expand the address.
  const std::string url = "https://updates.example.com/Vexilo 2.8.0.dmg?a=1&b=$(id)";
  EXPECT_TRUE(actions("GNOME").openURL(url));
  EXPECT_THAT(started, ElementsAre(std::vector<std::string>{at("xdg-open"), url}));
}

TEST_F(DesktopActionsTest, WithoutAHandlerTheAddressIsNotOpened) {
  // Nothing is installed, so bin_ holds no handler.
  EXPECT_FALSE(actions("GNOME").openURL("https://updates.example.com/x.dmg"));
  EXPECT_THAT(started, IsEmpty());
}

TEST_F(DesktopActionsTest, WithoutAFileManagerServiceTheLogsFolderOpens) {
  install({"xdg-open"});
  // No org.freedesktop.FileManager1 here: the call fails (or there is no
  // bus at all) and the folder is opened instead.
  auto opener = actions("GNOME");
  opener.activateFileViewerSelecting("/home/someone/Library/Logs/Vexilo.log");
  // The fallback comes from the event loop after the bus call fails, so the test spins; the long
  // limit allows for a slow bus reply.
  ASSERT_TRUE(spinUntil([&] { return !started.empty(); }, std::chrono::seconds(30)));
  EXPECT_THAT(started,
              ElementsAre(std::vector<std::string>{at("xdg-open"), "/home/someone/Library/Logs"}));
}

}  // namespace
}  // namespace vexilo::test
