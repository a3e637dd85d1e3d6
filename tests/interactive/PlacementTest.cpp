// The placement check on the in-memory desktop: the reasons a frame is
// invisible, two repairs and the taskbar fallback, the frame report and the
// check by name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "indicator/Placement.h"
#include "indicator/PlacementGeometry.h"
#include "tests/interactive/IndicatorFixture.h"

namespace vexilo::test {
namespace {

using platform::Rect;
using platform::Screen;
using ::testing::ElementsAre;

// A plain 1280x800 screen, and a notebook screen whose camera housing sits
// between x = 600 and 680 in its top 32 points.
const Screen plainScreen{{0, 0, 1280, 800}, 0, std::nullopt, std::nullopt};
const Screen notchScreen{{0, 0, 1280, 800}, 32, Rect{0, 768, 600, 32}, Rect{680, 768, 600, 32}};
// A second screen to the right of the first.
const Screen rightScreen{{1280, 0, 1024, 768}, 0, std::nullopt, std::nullopt};

// ---- geometry ---------------------------------------------------------------

struct NotchCase {
  const char* name;
  Screen screen;
  std::optional<Rect> gap;
};

class NotchGapTest : public ::testing::TestWithParam<NotchCase> {};

TEST_P(NotchGapTest, GapBetweenTheTopAreas) {
  EXPECT_EQ(notchGap(GetParam().screen), GetParam().gap);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, NotchGapTest,
    ::testing::Values(
        NotchCase{"WithNotch", notchScreen, Rect{600, 768, 80, 32}},
        NotchCase{"NoTopInset",
                  {{0, 0, 1280, 800}, 0, Rect{0, 768, 600, 32}, Rect{680, 768, 600, 32}},
                  std::nullopt},
        NotchCase{"NoAreas", {{0, 0, 1280, 800}, 32, std::nullopt, std::nullopt}, std::nullopt},
        NotchCase{"NoRightArea",
                  {{0, 0, 1280, 800}, 32, Rect{0, 768, 600, 32}, std::nullopt},
                  std::nullopt},
        NotchCase{"EmptyLeftArea",
                  {{0, 0, 1280, 800}, 32, Rect{0, 768, 0, 32}, Rect{680, 768, 600, 32}},
                  std::nullopt},
        NotchCase{"AreasTouch",
                  {{0, 0, 1280, 800}, 32, Rect{0, 768, 680, 32}, Rect{680, 768, 600, 32}},
                  std::nullopt},
        NotchCase{"Linux", plainScreen, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProblemCase {
  const char* name;
  Rect frame;
  std::vector<Screen> screens;
  std::optional<std::string> problem;
};

class IndicatorProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(IndicatorProblemTest, FirstFailingTestWins) {
  EXPECT_EQ(indicatorProblem(GetParam().frame, GetParam().screens), GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, IndicatorProblemTest,
    ::testing::Values(
        ProblemCase{"Fine", {1200, 776, 24, 24}, {plainScreen}, std::nullopt},
        ProblemCase{"ZeroWidth", {1200, 776, 0, 24}, {plainScreen}, "нулевой размер кадра"},
        ProblemCase{
            "JustUnderFourHigh", {1200, 776, 24, 3.9}, {plainScreen}, "нулевой размер кадра"},
        // Zero size wins even off every screen.
        ProblemCase{"ZeroSizeOffScreen", {5000, 5000, 0, 0}, {plainScreen}, "нулевой размер кадра"},
        ProblemCase{"NoScreens", {1200, 776, 24, 24}, {}, "кадр вне всех экранов"},
        ProblemCase{"OffAllScreens",
                    {3000, 776, 24, 24},
                    {plainScreen, rightScreen},
                    "кадр вне всех экранов"},
        ProblemCase{"InsideTheNotch", {620, 776, 24, 24}, {notchScreen}, "кадр внутри выреза"},
        // The notch wins over a frame that also sticks out to the left.
        ProblemCase{"NotchBeforeLeft", {590, 776, 24, 24}, {notchScreen}, "кадр внутри выреза"},
        ProblemCase{"BesideTheNotch", {700, 776, 24, 24}, {notchScreen}, std::nullopt},
        ProblemCase{"SameSpotWithoutNotch", {620, 776, 24, 24}, {plainScreen}, std::nullopt},
        ProblemCase{"LeftOfScreen", {-10, 776, 24, 24}, {plainScreen}, "кадр левее экрана"},
        ProblemCase{"RightOfScreen", {1270, 776, 24, 24}, {plainScreen}, "кадр правее экрана"},
        ProblemCase{"BelowScreen", {1200, -10, 24, 24}, {plainScreen}, "кадр ниже экрана"},
        // Straddling two screens: only the first one it meets counts.
        ProblemCase{"AcrossTwoScreens",
                    {1270, 700, 24, 24},
                    {plainScreen, rightScreen},
                    "кадр правее экрана"},
        ProblemCase{"AcrossTwoScreensOtherOrder",
                    {1270, 700, 24, 24},
                    {rightScreen, plainScreen},
                    "кадр левее экрана"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementTexts, DoublesAsTheLogWritesThem) {
  EXPECT_EQ(shortestDoubleText(120.0), "120.0");
  EXPECT_EQ(shortestDoubleText(88.5), "88.5");
  EXPECT_EQ(shortestDoubleText(0.1), "0.1");
  EXPECT_EQ(shortestDoubleText(-3), "-3.0");
  EXPECT_EQ(truncatedText(-0.7), "0");
  EXPECT_EQ(truncatedText(-1.7), "-1");
  EXPECT_EQ(truncatedText(1279.99), "1279");
}

// ---- the indicator ----------------------------------------------------------

class PlacementTest : public IndicatorTest {
 protected:
  PlacementTest() { desktop.displays.list = {plainScreen}; }

  // Launches with the tray button at `frame` (nothing: no window).
  void launchWithFrame(std::optional<Rect> frame) {
    launch();
    button().frame = frame;
  }

  // The log lines from PLACEMENT, FRAME and FALLBACK only.
  std::vector<std::string> placementLog() const {
    std::vector<std::string> lines;
    for (const auto& line : logMessages()) {
      if (line.starts_with("PLACEMENT") || line.starts_with("FALLBACK") ||
          line.starts_with("frame=")) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  std::vector<std::string> lastPlacementLines(std::size_t n) const {
    auto lines = placementLog();
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
  }

  // The tray host goes away (the tray gives the item no size then) or
  // comes back with the item at `frame`.
  void hostGone() {
    button().frame = Rect{0, 0, 0, 0};
    desktop.bar.setHostRunning(false);
  }
  void hostBack(Rect frame) {
    button().frame = frame;
    desktop.bar.setHostRunning(true);
  }

  std::optional<double> storedPosition() const {
    auto value = defaults.object(preferredPositionKey);
    if (!value || !value->real()) {
      return std::nullopt;
    }
    return *value->real();
  }
};

TEST_F(PlacementTest, LaunchSeedsThePositionOnceAndLaunchCheckPasses) {
  launchWithFrame(Rect{1200, 776, 24, 24});
  EXPECT_EQ(logMessages().front(), "preferred position seeded 120.0");
  EXPECT_EQ(storedPosition(), 120.0);
  desktop.clock.advance(launchCheckDelay);
  EXPECT_THAT(placementLog(), ElementsAre("PLACEMENT launch ok x=1200..1224"));
  EXPECT_EQ(indicator->placementRepairs, 0);
  EXPECT_TRUE(desktop.taskbar.shown.empty());
}

TEST_F(PlacementTest, ExistingPositionIsLeftAloneAtLaunchAndOnlyARepairReplacesIt) {
  defaults.set(preferredPositionKey, 88.5);
  launchWithFrame(Rect{1200, 776, 24, 24});
  EXPECT_EQ(logMessages().front(), "preferred position existing 88.5");
  EXPECT_EQ(storedPosition(), 88.5);

  button().frame = Rect{1270, 776, 24, 24};
  indicator->screensChanged();
  EXPECT_EQ(storedPosition(), 120.0);
  // The repair's own seeding finds no value: it was removed first.
  EXPECT_EQ(logMessages().back(), "preferred position seeded 120.0");
}

TEST_F(PlacementTest, ZeroSizeRepairsTwiceThenFallsBackToTheTaskbarOnce) {
  launchWithFrame(Rect{0, 0, 0, 0});
  desktop.clock.advance(launchCheckDelay);
  auto item = desktop.bar.lastItem();
  EXPECT_THAT(item->calls,
              ElementsAre("autosave=FlagIndicator", "autosave=", "autosave=FlagIndicator", "show"));
  EXPECT_EQ(indicator->placementRepairs, 1);

  // Each re-check comes 1.5 s after its repair, not earlier.
  desktop.clock.advance(1.49);
  EXPECT_EQ(placementLog().size(), 1u);
  desktop.clock.advance(0.01);
  EXPECT_EQ(indicator->placementRepairs, 2);
  desktop.clock.advance(1.5);

  EXPECT_THAT(placementLog(),
              ElementsAre("PLACEMENT launch PROBLEM=нулевой размер кадра x=0..0 repairs=0",
                          "PLACEMENT after-repair-1 PROBLEM=нулевой размер кадра x=0..0 repairs=1",
                          "PLACEMENT after-repair-2 PROBLEM=нулевой размер кадра x=0..0 repairs=2",
                          "FALLBACK visibility reason=нулевой размер кадра"));
  EXPECT_TRUE(indicator->fallbackMode);
  EXPECT_EQ(item->calls.size(), 7u);  // two repairs, nothing for the fallback
  // Each check reported the frame first.
  auto log = logMessages();
  EXPECT_EQ(std::count_if(
                log.begin(), log.end(),
                [](const std::string& l) { return l.starts_with("FRAME x=0..0 y=0..0 width=0 "); }),
            3);

  // The notice, once; the welcome came first and was replaced by it.
  ASSERT_EQ(desktop.windows.openWindows().size(), 1u);
  const auto& notice = desktop.windows.openWindows()[0]->content;
  EXPECT_EQ(notice.title, "Флаг не поместился на панели");
  EXPECT_EQ(notice.text,
            "Приложение работает, но панель не дала место индикатору (нулевой размер кадра). "
            "Окно Vexilo теперь есть на панели задач. Если на панели освободится место, флаг "
            "вернётся сам.");

  // The taskbar window shows the flag, the layout and the tray's own menu.
  ASSERT_EQ(desktop.taskbar.shown.size(), 1u);
  const platform::DockContent& dock = desktop.taskbar.shown[0];
  EXPECT_EQ(dock.title, flagUS);
  EXPECT_EQ(dock.text, "Layout us");
  EXPECT_EQ(dock.image, indicator->baseFlagImage);
  EXPECT_EQ(dock.menu, item->menu);

  // A later episode repairs again but never shows the notice a second time.
  std::size_t notices = desktop.windows.opened.size();
  indicator->screensChanged();
  desktop.clock.advance(3);
  EXPECT_EQ(placementLog().back(),
            "PLACEMENT after-repair-2 PROBLEM=нулевой размер кадра x=0..0 repairs=2");
  EXPECT_EQ(desktop.windows.opened.size(), notices);
  EXPECT_TRUE(indicator->fallbackMode);
}

TEST_F(PlacementTest, WakeAfterTheFallbackLogsOkAndTakesTheTaskbarWindowAway) {
  launchWithFrame(Rect{0, 0, 0, 0});
  desktop.clock.advance(launchCheckDelay + 3);
  ASSERT_TRUE(indicator->fallbackMode);
  ASSERT_TRUE(desktop.taskbar.visible);

  // A tray host has appeared meanwhile; the machine wakes.
  button().frame = Rect{1200, 776, 24, 24};
  ASSERT_EQ(desktop.apps.wakeObservers.size(), 1u);
  desktop.apps.wakeObservers[0]();
  EXPECT_THAT(lastPlacementLines(2),
              ElementsAre("PLACEMENT screen-or-wake ok x=1200..1224", "FALLBACK window hidden"));
  EXPECT_EQ(indicator->placementRepairs, 0);
  // The fallback itself stays: its notice never comes again.
  EXPECT_TRUE(indicator->fallbackMode);
  EXPECT_FALSE(desktop.taskbar.visible);
  // So does the notice that pointed at the window: it is closed with it.
  EXPECT_TRUE(desktop.windows.openWindows().empty());

  // A hidden window does not come back with a change of layout.
  desktop.sources.selectInputSource(desktop.sources.sources[1]);
  desktop.clock.runUntilIdle();
  EXPECT_EQ(desktop.taskbar.shown.size(), 1u);
  EXPECT_FALSE(desktop.taskbar.visible);
}

TEST_F(PlacementTest, ATrayHostGoingAwayIsAProblemAtOnceAndANewOneTakesTheWindowAway) {
  const Rect fine{1200, 776, 24, 24};
  launchWithFrame(fine);
  desktop.clock.advance(launchCheckDelay);
  ASSERT_THAT(placementLog(), ElementsAre("PLACEMENT launch ok x=1200..1224"));

  hostGone();
  EXPECT_EQ(placementLog().back(),
            "PLACEMENT tray-host PROBLEM=нулевой размер кадра x=0..0 repairs=0");
  desktop.clock.advance(2 * repairRecheckDelay);
  EXPECT_THAT(lastPlacementLines(3),
              ElementsAre("PLACEMENT after-repair-1 PROBLEM=нулевой размер кадра x=0..0 repairs=1",
                          "PLACEMENT after-repair-2 PROBLEM=нулевой размер кадра x=0..0 repairs=2",
                          "FALLBACK visibility reason=нулевой размер кадра"));
  ASSERT_TRUE(desktop.taskbar.visible);
  ASSERT_EQ(desktop.windows.openWindows().size(), 1u);
  // While it shows, the window follows the layout.
  desktop.sources.selectInputSource(desktop.sources.sources[1]);
  desktop.clock.runUntilIdle();
  EXPECT_EQ(desktop.taskbar.shown.back().title, flagRU);

  // A new host: the item is docked afresh and looked at once it had the time.
  auto item = desktop.bar.lastItem();
  std::size_t calls = item->calls.size();
  hostBack(fine);
  EXPECT_THAT(std::vector<std::string>(item->calls.begin() + static_cast<std::ptrdiff_t>(calls),
                                       item->calls.end()),
              ElementsAre("show"));
  desktop.clock.advance(trayHostDockDelay - 0.01);
  EXPECT_EQ(placementLog().back(), "FALLBACK visibility reason=нулевой размер кадра");
  desktop.clock.advance(0.01);
  EXPECT_THAT(lastPlacementLines(2),
              ElementsAre("PLACEMENT tray-host ok x=1200..1224", "FALLBACK window hidden"));
  EXPECT_FALSE(desktop.taskbar.visible);
  EXPECT_TRUE(desktop.windows.openWindows().empty());
  EXPECT_TRUE(indicator->fallbackMode);

  // The host goes again: the window comes back with the current flag, the
  // notice does not.
  std::size_t opened = desktop.windows.opened.size();
  hostGone();
  desktop.clock.advance(2 * repairRecheckDelay);
  EXPECT_THAT(lastPlacementLines(2),
              ElementsAre("PLACEMENT after-repair-2 PROBLEM=нулевой размер кадра x=0..0 repairs=2",
                          "FALLBACK window shown reason=нулевой размер кадра"));
  EXPECT_TRUE(desktop.taskbar.visible);
  EXPECT_EQ(desktop.taskbar.shown.back().title, flagRU);
  EXPECT_EQ(desktop.windows.opened.size(), opened);
  EXPECT_EQ(desktop.taskbar.hides, 1);
}

TEST_F(PlacementTest, AHostThatDrawsTheItemItselfTakesTheWindowAwayToo) {
  launchWithFrame(Rect{0, 0, 0, 0});
  desktop.clock.advance(launchCheckDelay + 2 * repairRecheckDelay);
  ASSERT_TRUE(desktop.taskbar.visible);
  hostGone();
  desktop.clock.advance(2 * repairRecheckDelay);
  ASSERT_TRUE(desktop.taskbar.visible);
  // A StatusNotifierItem host says nothing of where it shows the item.
  button().frame.reset();
  desktop.bar.setHostRunning(true);
  desktop.clock.advance(trayHostDockDelay);
  EXPECT_THAT(lastPlacementLines(2),
              ElementsAre("PLACEMENT tray-host frame=unavailable", "FALLBACK window hidden"));
  EXPECT_FALSE(desktop.taskbar.visible);
}

// The texts of the fallback's notices opened so far.
std::vector<std::string> fallbackNotices(const platform::testing::TestInfoWindows& windows) {
  std::vector<std::string> texts;
  for (const auto& window : windows.opened) {
    if (window->content.title == fallbackNoticeTitle) {
      texts.push_back(window->content.text);
    }
  }
  return texts;
}

// GNOME Shell shows no tray without its AppIndicator extension: the notice
// names the package, once, and only when it is the missing host that put
// the flag in the taskbar.
TEST_F(PlacementTest, ADesktopWithoutItsTrayExtensionNamesThePackageInTheNoticeOnce) {
  desktop.bar.hostPackage = "gnome-shell-extension-appindicator";
  desktop.bar.hostRunning = false;
  launchWithFrame(Rect{0, 0, 0, 0});
  desktop.clock.advance(20);
  ASSERT_TRUE(desktop.taskbar.visible);
  EXPECT_THAT(fallbackNotices(desktop.windows),
              ElementsAre(fallbackNoticeText("нулевой размер кадра") + " " +
                          trayHostPackageText("gnome-shell-extension-appindicator")));
  EXPECT_NE(fallbackNotices(desktop.windows)[0].find("gnome-shell-extension-appindicator"),
            std::string::npos);
  EXPECT_EQ(placementLog().back(),
            "FALLBACK tray-host=none package=gnome-shell-extension-appindicator");

  // The extension is turned on and off again: the window comes back, the
  // notice does not.
  hostBack(Rect{1200, 776, 24, 24});
  desktop.clock.advance(trayHostDockDelay);
  ASSERT_FALSE(desktop.taskbar.visible);
  hostGone();
  desktop.clock.advance(2 * repairRecheckDelay);
  EXPECT_TRUE(desktop.taskbar.visible);
  EXPECT_EQ(fallbackNotices(desktop.windows).size(), 1u);
}

TEST_F(PlacementTest, AHostThatGivesNoRoomIsNotBlamedOnAMissingExtension) {
  desktop.bar.hostPackage = "gnome-shell-extension-appindicator";
  launchWithFrame(Rect{1270, 776, 24, 24});
  desktop.clock.advance(launchCheckDelay + 2 * repairRecheckDelay);
  ASSERT_TRUE(desktop.taskbar.visible);
  EXPECT_THAT(fallbackNotices(desktop.windows),
              ElementsAre(fallbackNoticeText("кадр правее экрана")));
}

struct LaunchWaitCase {
  const char* name;
  // When a tray host appears, in seconds after launch; never without.
  std::optional<double> hostAt;
  std::vector<std::string> placement;
};

class LaunchWaitTest : public PlacementTest,
                       public ::testing::WithParamInterface<LaunchWaitCase> {};

TEST_P(LaunchWaitTest, WithoutAnyTrayHostTheLaunchCheckWaitsForOne) {
  const LaunchWaitCase& c = GetParam();
  desktop.bar.hostRunning = false;
  launchWithFrame(Rect{0, 0, 0, 0});
  if (c.hostAt) {
    desktop.clock.advance(*c.hostAt);
    hostBack(Rect{1200, 776, 24, 24});
  }
  desktop.clock.advance(20);
  EXPECT_EQ(placementLog(), c.placement);
  EXPECT_EQ(indicator->fallbackMode, !c.hostAt);
  EXPECT_EQ(desktop.taskbar.visible, !c.hostAt);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, LaunchWaitTest,
    ::testing::Values(
        // The host's item is looked at once it had the time to dock.
        LaunchWaitCase{"HostAfterFiveSeconds",
                       5.0,
                       {"PLACEMENT launch waiting tray-host=none",
                        "PLACEMENT launch waited ms=5300 tray-host=found",
                        "PLACEMENT launch ok x=1200..1224"}},
        // A host before the limit is waited for past it.
        LaunchWaitCase{"HostJustBeforeTheLimit",
                       9.9,
                       {"PLACEMENT launch waiting tray-host=none",
                        "PLACEMENT launch waited ms=10200 tray-host=found",
                        "PLACEMENT launch ok x=1200..1224"}},
        // Then the usual two repairs and the fallback, from 10 s on.
        LaunchWaitCase{"NoHost",
                       std::nullopt,
                       {"PLACEMENT launch waiting tray-host=none",
                        "PLACEMENT launch waited ms=8800 tray-host=none",
                        "PLACEMENT launch PROBLEM=нулевой размер кадра x=0..0 repairs=0",
                        "PLACEMENT after-repair-1 PROBLEM=нулевой размер кадра x=0..0 repairs=1",
                        "PLACEMENT after-repair-2 PROBLEM=нулевой размер кадра x=0..0 repairs=2",
                        "FALLBACK visibility reason=нулевой размер кадра"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlacementTest, RepairThatHelpsEndsTheEpisode) {
  launchWithFrame(Rect{1270, 776, 24, 24});
  desktop.clock.advance(launchCheckDelay);
  button().frame = Rect{1200, 776, 24, 24};
  desktop.clock.advance(5);
  EXPECT_THAT(placementLog(),
              ElementsAre("PLACEMENT launch PROBLEM=кадр правее экрана x=1270..1294 repairs=0",
                          "PLACEMENT after-repair-1 ok x=1200..1224"));
  // A successful check does not reset the count.
  EXPECT_EQ(indicator->placementRepairs, 1);
  EXPECT_FALSE(indicator->fallbackMode);
}

TEST_F(PlacementTest, NoWindowIsUnavailableNotAProblem) {
  launchWithFrame(std::nullopt);
  desktop.clock.advance(launchCheckDelay + 5);
  EXPECT_THAT(placementLog(), ElementsAre("frame=unavailable (no button window)",
                                          "PLACEMENT launch frame=unavailable"));
  EXPECT_EQ(indicator->placementRepairs, 0);
  EXPECT_FALSE(indicator->fallbackMode);
}

TEST_F(PlacementTest, RepairAfterTheIndicatorIsGoneDoesNothing) {
  launchWithFrame(Rect{0, 0, 0, 0});
  desktop.clock.advance(launchCheckDelay);
  std::size_t lines = logMessages().size();
  indicator.reset();
  desktop.clock.advance(5);
  EXPECT_EQ(logMessages().size(), lines);
}

TEST_F(PlacementTest, FrameReportLine) {
  desktop.displays.list = {notchScreen};
  launchWithFrame(Rect{612.7, 776, 24.5, 24});
  button().height = 22;
  indicator->reportFrame();
  EXPECT_EQ(logMessages().back(),
            "FRAME x=612..637 y=776..800 width=24 buttonH=22 auxTR=680..1280 "
            "insideNotch=YES-DANGER flag=" +
                flagUS + " image=32x22 title=\"\"");

  button().frame = Rect{700, 776, 24, 24};
  indicator->reportFrame();
  EXPECT_NE(logMessages().back().find(" auxTR=680..1280 insideNotch=no "), std::string::npos);

  // Linux screens: no auxiliary area.
  desktop.displays.list = {plainScreen};
  indicator->reportFrame();
  EXPECT_NE(logMessages().back().find(" auxTR=n/a insideNotch=unknown "), std::string::npos);
  desktop.displays.list.clear();
  indicator->reportFrame();
  EXPECT_NE(logMessages().back().find(" auxTR=n/a insideNotch=unknown "), std::string::npos);
}

TEST_F(PlacementTest, FrameReportBeforeTheFirstFlag) {
  desktop.sources.current.reset();
  desktop.bar.itemsWithoutButton = false;
  indicator = makeIndicator();
  indicator->statusItem = desktop.bar.statusItem(platform::variableStatusItemLength);
  button().frame = Rect{1200, 776, 24, 24};
  button().setTitle(keyboardFlag);
  indicator->reportFrame();
  EXPECT_EQ(logMessages().back(),
            "FRAME x=1200..1224 y=776..800 width=24 buttonH=22 auxTR=n/a "
            "insideNotch=unknown flag=? image=none title=\"" +
                keyboardFlag + "\"");
}

struct CheckCase {
  const char* name;
  std::optional<Rect> frame;
  std::string title;
  std::string text;
  std::string logged;
};

class CheckIndicatorTest : public PlacementTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckIndicatorTest, ShowsWhatItFoundAndChecksAgain) {
  const CheckCase& c = GetParam();
  launchWithFrame(c.frame);
  indicator->placementRepairs = 2;
  std::size_t mark = logMessages().size();
  indicator->checkIndicator();
  ASSERT_FALSE(desktop.windows.openWindows().empty());
  const auto& window = desktop.windows.openWindows().back()->content;
  EXPECT_EQ(window.title, c.title);
  EXPECT_EQ(window.text, c.text);
  auto after = logMessagesAfter(mark);
  if (c.logged.empty()) {
    EXPECT_THAT(after, ElementsAre("INFO window title=\"" + c.title + "\""));
    return;
  }
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[1], c.logged);
  // The count was reset: the problem case repairs again.
  EXPECT_LE(indicator->placementRepairs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CheckIndicatorTest,
    ::testing::Values(
        CheckCase{"NoWindow", std::nullopt, "Положение индикатора неизвестно",
                  "Не удалось получить положение флага. Проверьте панель и повторите проверку.",
                  ""},
        CheckCase{"Problem", Rect{1270, 776, 24, 24}, "Индикатор вне видимой области",
                  "Причина: кадр правее экрана. Положение: x=1270..1294, y=776..800.\n\n"
                  "Переставляю индикатор.",
                  "PLACEMENT menu-check PROBLEM=кадр правее экрана x=1270..1294 repairs=0"},
        CheckCase{"Fine", Rect{1200.9, 776, 24, 24}, "Индикатор на месте",
                  "Флаг виден на панели. Положение: x=1200..1224, y=776..800.",
                  "PLACEMENT menu-check ok x=1200..1224"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexilo::test
