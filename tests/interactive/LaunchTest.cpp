/*
 * Tests what applicationDidFinishLaunching sets up on the in-memory desktop, and what
 * applicationWillTerminate undoes. Checks cover the status item and menu, the two input-source
 * observers, the global hot key, screen and wake observers, the delayed welcome, and the exact
 * order of log messages. A parameterised suite fails hot-key install or registration and expects a
 * notice instead of the welcome. A second suite checks the single-instance guard: when another
 * live instance is listed, the launch activates it and exits before creating anything.
 * Expectations compare the desktop's recorded calls with exact lists.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/HotKeySwitching.h"
#include "tests/interactive/IndicatorFixture.h"

namespace vexilo::test {
namespace {

using test::PrintTo;

using platform::RunningApplication;
using ::testing::ElementsAre;

class LaunchTest : public IndicatorTest {};

TEST_F(LaunchTest, NormalLaunchSetsUpTrayHotKeyAndObserversAndLogsInOrder) {
  // The autostart service's line is logged exactly as returned, after the started line.
  autostartLine = "autostart state=enabled sm=enabled legacy=none legacyStatus=absent";
  launch();

  EXPECT_THAT(
      logMessages(),
      ElementsAre("preferred position seeded 120.0", "flag " + flagUS + " source=us",
                  "hotkey Command+Space registered",
                  "started pid=" + pid() + " autosave=FlagIndicator current=us event-driven=1",
                  "autostart state=enabled sm=enabled legacy=none legacyStatus=absent"));

  auto item = desktop.bar.lastItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(desktop.bar.items.size(), 1u);
  // The item is created with variable length under the autosave name that the started line also
  // reports.
  EXPECT_EQ(item->length, platform::variableStatusItemLength);
  EXPECT_EQ(item->autosaveName, "FlagIndicator");
  // The placeholder shows until the first flag is drawn, which clears it.
  EXPECT_THAT(button().titles, ElementsAre(keyboardFlag, ""));
  EXPECT_TRUE(button().imageOnly);
  EXPECT_EQ(button().toolTip, "Раскладка: Layout us");

  auto* menu = item->testMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->autoenablesItems);
  // The menu's delegate is held weakly; locking it must give back this very indicator.
  EXPECT_EQ(menu->delegate.lock(), indicator);

  // Selected-source changes are observed first and enabled-set changes second, both with the
  // indicator as its InputSourceChanges base.
  ASSERT_EQ(desktop.sources.observations.size(), 2u);
  EXPECT_EQ(desktop.sources.observations[0].name,
            platform::InputSourceNotification::selectedKeyboardInputSourceChanged);
  EXPECT_EQ(desktop.sources.observations[1].name,
            platform::InputSourceNotification::enabledKeyboardInputSourcesChanged);
  for (const auto& o : desktop.sources.observations) {
    EXPECT_EQ(o.observer, static_cast<InputSourceChanges*>(indicator.get()));
  }

  EXPECT_THAT(desktop.keys.calls,
              ElementsAre("install keyb/5 keyb/6", "register 49 256 VXWT/1 options=0"));
  // On success there is no error text, and both the registration and the handler are kept until
  // termination.
  EXPECT_FALSE(indicator->hotKeyError);
  EXPECT_TRUE(indicator->hotKeyRef);
  EXPECT_TRUE(indicator->hotKeyHandler);

  EXPECT_EQ(desktop.apps.screenObservers.size(), 1u);
  EXPECT_EQ(desktop.apps.wakeObservers.size(), 1u);
  EXPECT_FALSE(desktop.exitStatus);
  // Nothing runs on a timer while idle.
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);
}

// With no autostart state the log simply ends at the started line, with no placeholder line added
// after it.
TEST_F(LaunchTest, WithoutAutostartStateNoAutostartLineIsInvented) {
  autostartLine.reset();
  launch();
  auto log = logMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("started pid="));
}

// With no current source the resolver gets an empty id and returns the keyboard flag. The log
// writes the missing source as nil, both in the flag line and in the started line.
TEST_F(LaunchTest, NoCurrentSourceLogsNil) {
  desktop.sources.current.reset();
  launch();
  EXPECT_THAT(
      logMessages(),
      ElementsAre("preferred position seeded 120.0", "flag " + keyboardFlag + " source=nil",
                  "hotkey Command+Space registered",
                  "started pid=" + pid() + " autosave=FlagIndicator current=nil event-driven=1"));
}

// An item without a button gets neither the placeholder nor a flag line, but the hot key is still
// registered, the started line is still logged and the status item is still kept.
TEST_F(LaunchTest, ItemWithoutButtonSkipsPlaceholderAndFlagButStillStarts) {
  desktop.bar.itemsWithoutButton = true;
  launch();
  EXPECT_THAT(
      logMessages(),
      ElementsAre("preferred position seeded 120.0", "hotkey Command+Space registered",
                  "started pid=" + pid() + " autosave=FlagIndicator current=us event-driven=1"));
  EXPECT_TRUE(indicator->statusItem);
}

// The welcome is due 1.2 s after launch: 1.19 s is not enough, and 0.01 s more reaches it.
// FirstRunShown is written at the moment the window opens, not at launch.
TEST_F(LaunchTest, WelcomeShowsOnceAfterTheLaunchDelayAndSetsFirstRunShown) {
  launch();
  desktop.clock.advance(1.19);
  EXPECT_TRUE(desktop.windows.opened.empty());
  EXPECT_FALSE(defaults.boolean("FirstRunShown"));

  desktop.clock.advance(0.01);
  ASSERT_EQ(desktop.windows.opened.size(), 1u);
  EXPECT_EQ(desktop.windows.opened[0]->content.title, "Vexilo запущен");
  EXPECT_EQ(desktop.windows.opened[0]->content.text, welcomeText);
  EXPECT_TRUE(defaults.boolean("FirstRunShown"));
  EXPECT_EQ(logMessages().back(), "INFO window title=\"Vexilo запущен\"");

  // The next launch, same user.
  indicator->applicationWillTerminate();
  indicator.reset();
  // A fresh desktop with the same defaults acts as a later launch by the same user. FirstRunShown
  // is already set, so no welcome appears even 5 s in.
  platform::testing::TestDesktop secondDesktop;
  {
    auto second = std::make_shared<FlagIndicator>(FlagIndicator::Services{
        .desktop = secondDesktop,
        .defaults = defaults,
        .bundle = bundle,
        .flagForSource = [](const auto&, const auto&) { return flagUS; },
        .autostartLogLine = {},
        .loginSystem = mainLoginSystem(),
    });
    second->applicationDidFinishLaunching();
    secondDesktop.clock.advance(5);
    EXPECT_TRUE(secondDesktop.windows.opened.empty());
  }
}

// One failing hot-key setup: the status codes handed to install and register, the expected error
// text, and the exact calls the key service should record, including the removal of an installed
// handler after a failed registration.
struct HotKeyFailureCase {
  const char* name;
  std::int32_t installStatus;
  std::int32_t registerStatus;
  const char* error;
  std::vector<std::string> calls;
  // The log's line for it, where it is not the error text itself.
  const char* logged = nullptr;
};

class HotKeyFailureTest : public IndicatorTest,
                          public ::testing::WithParamInterface<HotKeyFailureCase> {};

TEST_P(HotKeyFailureTest, RecordsLogsAndShowsNoticeInsteadOfWelcome) {
  const auto& c = GetParam();
  desktop.keys.installStatus = c.installStatus;
  desktop.keys.registerStatus = c.registerStatus;
  indicator = makeIndicator();
  indicator->applicationDidFinishLaunching();

  EXPECT_EQ(indicator->hotKeyError, c.error);
  EXPECT_EQ(desktop.keys.calls, c.calls);
  // Nothing half set up is left behind.
  EXPECT_FALSE(indicator->hotKeyHandler);
  EXPECT_FALSE(indicator->hotKeyRef);
  EXPECT_FALSE(desktop.keys.handlerInstalled());
  // The notice waits until the launch handler has returned.
  EXPECT_TRUE(desktop.windows.opened.empty());

  desktop.clock.runUntilIdle();
  ASSERT_EQ(desktop.windows.opened.size(), 1u);
  EXPECT_EQ(desktop.windows.opened[0]->content.title, "Переключение недоступно");
  EXPECT_EQ(desktop.windows.opened[0]->content.text, c.error);
  // The failure line takes the place of the "registered" line, in the same position in the
  // launch's log sequence.
  EXPECT_THAT(
      logMessages(),
      ElementsAre("preferred position seeded 120.0", "flag " + flagUS + " source=us",
                  c.logged != nullptr ? c.logged : c.error,
                  "started pid=" + pid() + " autosave=FlagIndicator current=us event-driven=1",
                  "INFO window title=\"Переключение недоступно\""));

  // No welcome in this launch, and it stays owed to a later one.
  desktop.clock.advance(2);
  EXPECT_EQ(desktop.windows.opened.size(), 1u);
  EXPECT_FALSE(defaults.boolean("FirstRunShown"));
  EXPECT_FALSE(defaults.object("FirstRunShown"));

  // The rest works: layouts are still followed.
  desktop.sources.current = desktop.sources.sources[1];
  desktop.sources.post(platform::InputSourceNotification::selectedKeyboardInputSourceChanged);
  desktop.clock.runUntilIdle();
  EXPECT_EQ(indicator->lastFlag, flagRU);

  indicator->applicationWillTerminate();
  // Termination adds no calls, because nothing remained registered or installed.
  EXPECT_EQ(desktop.keys.calls, c.calls) << "nothing to unregister or remove at quit";
}

// In each case the notice names the shortcut Super+Space while the log line names it
// Command+Space, so `logged` is given explicitly.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HotKeyFailureTest,
    ::testing::Values(
        HotKeyFailureCase{"InstallFails",
                          -108,
                          0,
                          "Не удалось установить обработчик Super+Space (ошибка -108).",
                          {"install keyb/5 keyb/6"},
                          "Не удалось установить обработчик Command+Space (ошибка -108)."},
        HotKeyFailureCase{"RegisterFails",
                          0,
                          -9878,
                          "Не удалось зарегистрировать Super+Space (ошибка -9878). Проверьте "
                          "конфликт с системными сочетаниями.",
                          {"install keyb/5 keyb/6", "register 49 256 VXWT/1 options=0", "remove"},
                          "Не удалось зарегистрировать Command+Space (ошибка -9878). Проверьте "
                          "конфликт с системными сочетаниями."}),
    [](const auto& info) { return std::string(info.param.name); });

// sway, and KDE without its shortcut service: the desktop's own shortcut
// switches the layouts at every start. The notice says so once per user,
// the welcome follows the first-run rule; the menu keeps the line, which
// is made from the error.
TEST_F(LaunchTest, WhereTheDesktopKeepsTheShortcutTheNoticeShowsOncePerUser) {
  // Unlike a generic failure, this notice comes before the welcome rather than replacing it, and
  // it is recorded under its own defaults key.
  const std::string notice =
      "Super+Space недоступно в этом сеансе: раскладку переключает сочетание клавиш самого "
      "рабочего стола.";
  std::vector<std::vector<std::string>> titlesByLaunch;
  for (int launchNumber = 0; launchNumber < 2; ++launchNumber) {
    SCOPED_TRACE(launchNumber);
    // Both launches share the same defaults. Clearing the window list lets each launch's titles be
    // collected separately.
    desktop.windows.opened.clear();
    // This status marks the shortcut as held by the desktop (hotKeyOwnedByDesktop), which takes a
    // different path from the other registration failures.
    desktop.keys.registerStatus = platform::globalShortcutsUnavailableErr;
    indicator = makeIndicator();
    indicator->applicationDidFinishLaunching();
    // Two seconds covers the queued notice and the 1.2 s welcome.
    desktop.clock.advance(2);
    EXPECT_EQ(indicator->hotKeyError, notice);
    EXPECT_TRUE(indicator->hotKeyOwnedByDesktop);
    std::vector<std::string> titles;
    for (const auto& window : desktop.windows.opened) {
      titles.push_back(window->content.title);
    }
    titlesByLaunch.push_back(titles);
    indicator->applicationWillTerminate();
    indicator.reset();
  }
  // The first launch shows the notice and then the welcome. The second shows nothing, because both
  // defaults flags were set by the first.
  EXPECT_THAT(titlesByLaunch[0], ElementsAre("Переключение недоступно", "Vexilo запущен"));
  EXPECT_THAT(titlesByLaunch[1], ElementsAre());
  EXPECT_TRUE(defaults.boolean("DesktopShortcutNoticeShown"));
  EXPECT_TRUE(defaults.boolean("FirstRunShown"));
}

TEST_F(LaunchTest, DelayedBlocksDoNothingOnceTheIndicatorIsGone) {
  // A nonzero register status queues a failure notice. Resetting the indicator before the clock
  // moves shows that the queued blocks hold it weakly: nothing opens and FirstRunShown is never
  // written.
  desktop.keys.registerStatus = 1;
  indicator = makeIndicator();
  indicator->applicationDidFinishLaunching();
  indicator.reset();
  desktop.clock.advance(2);
  EXPECT_TRUE(desktop.windows.opened.empty());
  EXPECT_FALSE(defaults.object("FirstRunShown"));
}

TEST_F(LaunchTest, TerminationUndoesRegistrationsStopsPollingAndEndsTheLog) {
  launch();
  // A tap still pending: Super held, so the poll timer runs.
  desktop.keys.commandHeld = true;
  desktop.keys.spaceDown = true;
  desktop.keys.deliver(
      {platform::kEventHotKeyPressed, platform::EventHotKeyID{hotKeySignature, hotKeyID}});
  ASSERT_EQ(desktop.clock.liveTimers(), 1u);

  indicator->applicationWillTerminate();

  // Termination removes both observations, stops the poll timer, unregisters the hot key before
  // removing its handler, logs "terminating" last and closes the log descriptor.
  EXPECT_TRUE(desktop.sources.observations.empty());
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);
  EXPECT_FALSE(indicator->releaseTimer);
  EXPECT_THAT(desktop.keys.calls,
              ElementsAre("install keyb/5 keyb/6", "register 49 256 VXWT/1 options=0", "unregister",
                          "remove"));
  EXPECT_FALSE(indicator->hotKeyRef);
  EXPECT_FALSE(indicator->hotKeyHandler);
  EXPECT_EQ(logMessages().back(), "terminating");
  EXPECT_EQ(logFD.get(), -1);
}

// ---- single instance ----

struct InstanceCase {
  const char* name;
  bool withIdentifier;
  std::vector<RunningApplication> running;  // pid 0 stands for this process
  std::optional<std::string> guardLine;     // with PID for this process's id
  std::optional<pid_t> activated;
};

class SingleInstanceTest : public IndicatorTest,
                           public ::testing::WithParamInterface<InstanceCase> {};

// Listed entries with pid 0 are given this process's id before the launch.
TEST_P(SingleInstanceTest, SecondInstanceActivatesTheFirstAndExitsBeforeMakingAnything) {
  const auto& c = GetParam();
  if (!c.withIdentifier) {
    bundle.infoDictionary.erase("CFBundleIdentifier");
  }
  auto& running = desktop.apps.running["com.example.vexilo.test"];
  for (auto app : c.running) {
    if (app.processIdentifier == 0) {
      app.processIdentifier = ::getpid();
    }
    running.push_back(app);
  }
  launch();

  // Without a guard line the launch goes ahead normally: no exit, no activation, and a single
  // status item.
  if (!c.guardLine) {
    EXPECT_FALSE(desktop.exitStatus);
    EXPECT_TRUE(desktop.apps.activated.empty());
    EXPECT_EQ(desktop.bar.items.size(), 1u);
    return;
  }
  std::string line = *c.guardLine;
  // The guard line contains this process's real pid, substituted for the "PID" token.
  line.replace(line.find("PID"), 3, pid());
  EXPECT_THAT(logMessages(), ElementsAre(line));
  // The guard exits with status 0 and activates the other instance. No status item, key call,
  // observer or pending block is created.
  EXPECT_EQ(desktop.exitStatus, 0);
  EXPECT_THAT(desktop.apps.activated, ElementsAre(*c.activated));
  EXPECT_TRUE(desktop.bar.items.empty());
  EXPECT_TRUE(desktop.keys.calls.empty());
  EXPECT_TRUE(desktop.sources.observations.empty());
  EXPECT_EQ(desktop.clock.pendingBlocks(), 0u);
}

// This process and terminated instances are skipped. Without a bundle identifier the guard never
// refuses. The first live other instance is chosen: 4241 is terminated, so 4242 wins over 4343. An
// instance with no bundle path is logged as "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, SingleInstanceTest,
    ::testing::Values(
        InstanceCase{"NoneRunning", true, {}, std::nullopt, std::nullopt},
        InstanceCase{"OnlyThisProcessListed",
                     true,
                     {{0, false, "/opt/Vexilo.app"}},
                     std::nullopt,
                     std::nullopt},
        InstanceCase{"TerminatedInstanceDoesNotCount",
                     true,
                     {{4242, true, "/old/Vexilo.app"}},
                     std::nullopt,
                     std::nullopt},
        InstanceCase{"NoBundleIdentifierNeverRefuses",
                     false,
                     {{4242, false, "/x/Vexilo.app"}},
                     std::nullopt,
                     std::nullopt},
        InstanceCase{"FirstLiveOtherWins",
                     true,
                     {{0, false, "/opt/Vexilo.app"},
                      {4241, true, "/old/Vexilo.app"},
                      {4242, false, "/other/Vexilo.app"},
                      {4343, false, "/third/Vexilo.app"}},
                     "instance guard: pid=PID bundle=/opt/Vexilo.app exits, already running "
                     "pid=4242 path=/other/Vexilo.app",
                     4242},
        InstanceCase{"OtherWithoutBundlePath",
                     true,
                     {{4242, false, std::nullopt}},
                     "instance guard: pid=PID bundle=/opt/Vexilo.app exits, already running "
                     "pid=4242 path=?",
                     4242}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the guard, appIsRunning counts this process too. Without a bundle identifier it returns
// false without querying the running list at all.
TEST_F(LaunchTest, AppIsRunningCountsEveryListedInstanceIncludingThisOne) {
  EXPECT_FALSE(appIsRunning(desktop.apps, bundle));
  desktop.apps.running["com.example.vexilo.test"] = {{::getpid(), false, "/opt/Vexilo.app"}};
  EXPECT_TRUE(appIsRunning(desktop.apps, bundle));

  bundle.infoDictionary.erase("CFBundleIdentifier");
  desktop.apps.queriedIdentifiers.clear();
  EXPECT_FALSE(appIsRunning(desktop.apps, bundle));
  EXPECT_TRUE(desktop.apps.queriedIdentifiers.empty());
}

}  // namespace
}  // namespace vexilo::test
