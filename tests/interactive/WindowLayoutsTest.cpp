// A layout per window, in memory: a window manager that the test drives,
// the layouts of the menu fixture, and the menu's switch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProgramValues.h"
#include "tests/interactive/MenuFixture.h"

namespace vexilo::test {
namespace {

using platform::MenuItemState;
using platform::testing::TestImage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr const char* kSwitchTitle = "Раскладка для каждого окна";

class WindowLayoutsTest : public MenuTest {
 protected:
  // Window 1 has the focus when the program starts.
  void launchPerWindow() {
    defaults.set(perWindowLayoutKey, true);
    desktop.focus.focused = 1;
    launchWithMenu();
  }
  void focus(std::optional<platform::WindowId> window) {
    desktop.focus.focus(window);
    desktop.clock.runUntilIdle();
  }
  std::string shownFlag() {
    auto* image = dynamic_cast<const TestImage*>(button().image.get());
    return image != nullptr ? image->text : "";
  }
  std::vector<std::string> restores(std::size_t mark) const {
    std::vector<std::string> lines;
    for (const std::string& line : logMessagesAfter(mark)) {
      if (line.starts_with("layout restored") || line.starts_with("hotkey switch")) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  const std::map<platform::WindowId, std::string>& entries() {
    return indicator->windowLayouts().entries();
  }
};

TEST_F(WindowLayoutsTest, EachWindowGetsItsLayoutBackAndANewWindowStartsOnTheFirst) {
  launchPerWindow();
  selectLayout(1);  // Russian in window 1
  std::size_t mark = logMessages().size();

  focus(2);  // a new window
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:us");
  EXPECT_EQ(shownFlag(), flagUS);
  selectLayout(2);  // Klingon in window 2

  focus(1);
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:ru");
  EXPECT_EQ(shownFlag(), flagRU);
  focus(2);
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:tlh");
  EXPECT_THAT(restores(mark), ElementsAre("layout restored window=2 source=xkb:us",
                                          "layout restored window=1 source=xkb:ru",
                                          "layout restored window=2 source=xkb:tlh"));
  EXPECT_THAT(entries(), UnorderedElementsAre(Pair(1, "xkb:ru"), Pair(2, "xkb:tlh")));
}

TEST_F(WindowLayoutsTest, ASwitchByTheHotKeyBelongsToTheFocusedWindowAndARestoreIsNoSwitch) {
  launchPerWindow();
  focus(2);
  indicator->switchInputSource(1);  // Super+Space in window 2: Russian
  std::size_t mark = logMessages().size();
  focus(1);
  focus(2);
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:ru");
  // The restores are logged as such: no switch of the user's among them.
  EXPECT_THAT(restores(mark), ElementsAre("layout restored window=1 source=xkb:us",
                                          "layout restored window=2 source=xkb:ru"));
  EXPECT_THAT(entries(), UnorderedElementsAre(Pair(1, "xkb:us"), Pair(2, "xkb:ru")));
}

TEST_F(WindowLayoutsTest, ASwitchNotYetReportedStillBelongsToTheWindowLeft) {
  launchPerWindow();
  // The user switches in window 1 and at once clicks window 2: the focus
  // news comes before the layout's.
  desktop.sources.current = desktop.sources.sources[1];
  focus(2);
  focus(1);
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:ru");
}

TEST_F(WindowLayoutsTest, TheDesktopAndAClosedWindowLeaveNoTrace) {
  launchPerWindow();
  selectLayout(1);
  focus(std::nullopt);  // the desktop itself: nothing is restored
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:ru");
  focus(2);
  selectLayout(2);
  desktop.focus.close(2);
  desktop.clock.runUntilIdle();
  EXPECT_THAT(entries(), UnorderedElementsAre(Pair(1, "xkb:ru")));
  // An id the window manager hands out again is a new window.
  focus(2);
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:us");
}

TEST_F(WindowLayoutsTest, ALayoutRemovedFromTheListFallsBackToTheFirst) {
  launchPerWindow();
  selectLayout(2);
  focus(2);
  desktop.sources.sources.pop_back();  // Klingon goes
  focus(1);
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:us");
}

TEST_F(WindowLayoutsTest, TheSwitchIsOffByDefaultAndOnFromTheMenuForThisAndTheNextStart) {
  launchWithMenu();
  openMenu();
  const platform::MenuItem& off = item(kSwitchTitle);
  EXPECT_TRUE(off.enabled);
  EXPECT_TRUE(off.isToggle);
  EXPECT_EQ(off.state, MenuItemState::off);
  EXPECT_FALSE(desktop.focus.following);
  selectLayout(1);
  focus(2);
  EXPECT_TRUE(desktop.sources.selected.empty());

  openMenu();
  choose(item(kSwitchTitle));
  EXPECT_TRUE(defaults.boolean(perWindowLayoutKey));
  EXPECT_EQ(logMessages().back(), "layout per window on");
  EXPECT_EQ(item(kSwitchTitle).state, MenuItemState::on);
  // The window in use keeps what it has.
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:ru");
  focus(3);
  EXPECT_EQ(desktop.sources.current->identifier, "xkb:us");

  // The next start follows the focus from the first moment.
  indicator->applicationWillTerminate();
  EXPECT_FALSE(desktop.focus.following);
  indicator.reset();
  launchWithMenu();
  EXPECT_TRUE(desktop.focus.following);
  openMenu();
  EXPECT_EQ(item(kSwitchTitle).state, MenuItemState::on);

  // Off again: nothing is remembered or restored any more.
  choose(item(kSwitchTitle));
  EXPECT_FALSE(defaults.boolean(perWindowLayoutKey));
  EXPECT_FALSE(desktop.focus.following);
  EXPECT_THAT(entries(), IsEmpty());
  std::size_t selections = desktop.sources.selected.size();
  focus(4);
  EXPECT_EQ(desktop.sources.selected.size(), selections);
}

struct DesktopCase {
  const char* name;
  bool follows;
  std::optional<platform::DesktopPerWindowLayouts> desktopOwned;
  MenuItemState state;
  std::string toolTip;
};

class WindowLayoutsDesktopTest : public WindowLayoutsTest,
                                 public ::testing::WithParamInterface<DesktopCase> {};

// Where the desktop keeps layouts per window itself, or says nothing of its
// windows, the switch shows that and does nothing, whatever was stored.
TEST_P(WindowLayoutsDesktopTest, TheSwitchShowsWhatTheDesktopAllows) {
  desktop.focus.follows = GetParam().follows;
  desktop.focus.desktopOwned = GetParam().desktopOwned;
  launchPerWindow();
  openMenu();
  const platform::MenuItem& shown = item(kSwitchTitle);
  EXPECT_FALSE(shown.enabled);
  EXPECT_FALSE(shown.action);
  EXPECT_EQ(shown.state, GetParam().state);
  EXPECT_EQ(shown.toolTip, GetParam().toolTip);
  EXPECT_FALSE(desktop.focus.following);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, WindowLayoutsDesktopTest,
    ::testing::Values(
        DesktopCase{"KeptByTheDesktopOn", true,
                    platform::DesktopPerWindowLayouts{true, "настройках клавиатуры KDE Plasma"},
                    MenuItemState::on,
                    "Раскладку для каждого окна здесь помнит сам рабочий стол: это задаётся в "
                    "настройках клавиатуры KDE Plasma."},
        DesktopCase{"KeptByTheDesktopOff", false,
                    platform::DesktopPerWindowLayouts{false, "настройках клавиатуры GNOME"},
                    MenuItemState::off,
                    "Раскладку для каждого окна здесь помнит сам рабочий стол: это задаётся в "
                    "настройках клавиатуры GNOME."},
        DesktopCase{"NoWordOfWindows", false, std::nullopt, MenuItemState::off,
                    "Этот рабочий стол не сообщает программам, какое окно активно."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexilo::test
