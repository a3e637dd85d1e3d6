/*
 * Tests how a launched indicator turns input-source notifications into flag refreshes. Each posted
 * notification queues one block on the test clock, and a burst of them ends in a single refresh.
 * SetUp records baselines after the launch: the log length, the resolver call count and the
 * pending blocks. Tests measure from those baselines: refreshes() counts flag-resolver calls and
 * `mark` skips the launch's own log lines. Further cases cover logging, a change that races a
 * running refresh, a refresh that outlives its indicator, termination, and a null observer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/InputSourceChanges.h"
#include "tests/interactive/IndicatorFixture.h"

namespace vexilo::test {
namespace {

using platform::InputSourceNotification;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto selectedChanged = InputSourceNotification::selectedKeyboardInputSourceChanged;
constexpr auto enabledChanged = InputSourceNotification::enabledKeyboardInputSourcesChanged;

class InputSourceChangesTest : public IndicatorTest {
 protected:
  // launch() runs everything due now, so only delayed work is left pending. That is why later
  // block counts are compared with blocksAtLaunch rather than with zero.
  void SetUp() override {
    launch();
    mark = logMessages().size();
    resolutionsAtLaunch = flagResolutions;
    // The launch's own delayed check.
    blocksAtLaunch = desktop.clock.pendingBlocks();
  }
  // This changes the current source without notifying anyone; a test must post a notification for
  // the indicator to see it.
  void select(std::size_t index) { desktop.sources.current = desktop.sources.sources[index]; }
  // Every refresh in these tests resolves one flag, so resolver calls since launch equal the
  // number of refreshes.
  int refreshes() const { return flagResolutions - resolutionsAtLaunch; }

  std::size_t mark = 0;
  int resolutionsAtLaunch = 0;
  std::size_t blocksAtLaunch = 0;
};

TEST_F(InputSourceChangesTest, BurstOfNotificationsCollapsesIntoOneRefresh) {
  select(1);
  desktop.sources.post(selectedChanged);
  desktop.sources.post(enabledChanged);
  desktop.sources.post(selectedChanged);
  // The callback only hops to the main loop.
  EXPECT_EQ(refreshes(), 0);
  // One pending block per notification: 3 posts give blocksAtLaunch + 3.
  EXPECT_EQ(desktop.clock.pendingBlocks(), blocksAtLaunch + 3);

  desktop.clock.runUntilIdle();
  EXPECT_EQ(refreshes(), 1);
  // All three notifications are counted, but they were served by one refresh, and the scheduled
  // flag is clear again afterwards.
  EXPECT_EQ(indicator->notificationsReceived, 3);
  EXPECT_FALSE(indicator->refreshScheduled);
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("notify selected-input-source-changed received",
                                                  "flag " + flagRU + " source=ru"));
}

TEST_F(InputSourceChangesTest, OnlyTheFirstNotificationOfTheProcessIsLogged) {
  desktop.sources.post(enabledChanged);
  desktop.clock.runUntilIdle();
  select(2);
  desktop.sources.post(selectedChanged);
  desktop.clock.runUntilIdle();
  // An enabled-set change followed by a selection change gives two refreshes. Only the first
  // notification of the process gets a notify line; the second refresh shows up only as its flag
  // line.
  EXPECT_EQ(refreshes(), 2);
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("notify selected-input-source-changed received",
                                                  "flag " + flagDE + " source=de"));
}

TEST_F(InputSourceChangesTest, EnabledSetChangeWithTheSameSourceRefreshesButChangesNothing) {
  // These count setter calls on the button. Equal counts afterwards mean the refresh left the
  // image and tooltip alone when the flag was unchanged.
  int imageSets = button().imageSets;
  int toolTipSets = button().toolTipSets;
  desktop.sources.post(enabledChanged);
  desktop.clock.runUntilIdle();
  EXPECT_EQ(refreshes(), 1);
  EXPECT_EQ(button().imageSets, imageSets);
  EXPECT_EQ(button().toolTipSets, toolTipSets);
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("notify selected-input-source-changed received"));
}

TEST_F(InputSourceChangesTest, ChangeArrivingDuringTheRefreshIsNotLost) {
  // Through the callback (from any thread), and handled on the main loop
  // while the refresh itself runs (a platform that delivers re-entrantly).
  for (bool reentrant : {false, true}) {
    SCOPED_TRACE(reentrant ? "re-entrant" : "through the callback");
    select(0);
    // Each iteration starts from "us" and takes fresh baselines, so the second iteration is not
    // skewed by the first.
    indicator->refresh(false);
    int before = flagResolutions;
    auto logged = logMessages().size();
    select(1);
    bool raced = false;
    // The user switches again just after the refresh has read the layout.
    desktop.sources.onCurrentRead = [&] {
      if (raced) {
        return;
      }
      raced = true;
      select(2);
      if (reentrant) {
        indicator->inputSourceDidChange();
      } else {
        desktop.sources.post(selectedChanged);
      }
    };
    desktop.sources.post(selectedChanged);
    desktop.clock.runUntilIdle();
    desktop.sources.onCurrentRead = nullptr;

    // Two resolutions: "ru" from the refresh already running, and "de" from the change it
    // triggered. The indicator ends on "de".
    EXPECT_EQ(flagResolutions - before, 2);
    EXPECT_EQ(indicator->lastSourceID, "de");
    // Only the presence of both flag lines is checked. Their order and any extra lines are left
    // open.
    EXPECT_THAT(logMessagesAfter(logged),
                ::testing::IsSupersetOf(
                    {"flag " + flagRU + " source=ru", "flag " + flagDE + " source=de"}));
  }
}

TEST_F(InputSourceChangesTest, RefreshQueuedForAnIndicatorThatIsGoneDoesNothing) {
  select(1);
  desktop.sources.post(selectedChanged);
  // The hop runs and queues the refresh; then the indicator goes.
  ASSERT_TRUE(desktop.clock.runOne());
  ASSERT_TRUE(indicator->refreshScheduled);
  std::weak_ptr<FlagIndicator> weak = indicator;
  indicator.reset();
  // The weak pointer expiring shows that no strong reference to the indicator was left behind.
  EXPECT_TRUE(weak.expired()) << "the queued refresh must hold the indicator weakly";

  desktop.clock.runUntilIdle();
  EXPECT_EQ(refreshes(), 0);
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("notify selected-input-source-changed received"));
}

TEST_F(InputSourceChangesTest, NotificationsStopAfterTermination) {
  // Termination stops observation, so the later post never reaches the indicator and the received
  // count stays at 0.
  indicator->applicationWillTerminate();
  select(1);
  desktop.sources.post(selectedChanged);
  desktop.clock.runUntilIdle();
  EXPECT_EQ(refreshes(), 0);
  EXPECT_EQ(indicator->notificationsReceived, 0);
}

TEST_F(InputSourceChangesTest, NullObserverIsIgnored) {
  // Calling the callback with a null observer queues no block at all.
  inputSourceChangedCallback(nullptr, selectedChanged);
  EXPECT_EQ(desktop.clock.pendingBlocks(), blocksAtLaunch);
}

}  // namespace
}  // namespace vexilo::test
