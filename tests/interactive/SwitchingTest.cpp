/*
 * Drives the hot-key layout switch with scripted key presses on a test desktop, then checks what
 * the indicator selected and logged. KeyScript turns a comma-separated script into key-state
 * flags, hot-key event deliveries and clock advances. Each parameterized SwitchingTest case sets a
 * current source among A, B and C, launches, plays its script, and compares the selections and the
 * first log line since launch. It also checks that nothing is left pending afterwards. The
 * remaining tests cover the poll timer's lifetime, refusals when the source list is unusable,
 * sources without identifiers, a failed selection, foreign or null events, and the timer's weak
 * hold on the indicator.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "input/HotKeySwitching.h"
#include "tests/interactive/IndicatorFixture.h"

namespace vexilo::test {
namespace {

using test::PrintTo;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays a key script, one step per comma-separated word:
//   "super down" / "super up"  Super pressed or released (no event: only the poll sees it)
//   "space down" / "space up"  Space pressed or released, with its hot-key event
//   "tap"                      space down, space up
//   "tick"                     one poll interval passes
//   "wait"                     a tenth of a second passes
//   "no switch yet"            asserts that nothing has been selected so far
class KeyScript {
 public:
  // Holds the desktop by reference, so the desktop must outlive the script; callers build a
  // temporary KeyScript for each play.
  explicit KeyScript(platform::testing::TestDesktop& desktop) : desktop_(desktop) {}

  // Splits on commas and strips only leading spaces, so "super down, tap" yields "super down" then
  // "tap"; a trailing space would make a step unknown. The scoped trace names the step and the
  // whole script in any failure raised while it runs.
  void play(const std::string& script) {
    std::stringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ',')) {
      step.erase(0, step.find_first_not_of(' '));
      SCOPED_TRACE("step \"" + step + "\" of \"" + script + "\"");
      run(step);
    }
  }

 private:
  // Each space step sets the key flag before delivering its event, so a handler reading the key
  // state during the event already sees the change. Each delivery must return noErr.
  void run(const std::string& step) {
    auto& keys = desktop_.keys;
    if (step == "super down") {
      keys.commandHeld = true;
    } else if (step == "super up") {
      keys.commandHeld = false;
    } else if (step == "space down") {
      keys.spaceDown = true;
      EXPECT_EQ(keys.deliver({platform::kEventHotKeyPressed, ours()}), platform::noErr);
    } else if (step == "space up") {
      keys.spaceDown = false;
      EXPECT_EQ(keys.deliver({platform::kEventHotKeyReleased, ours()}), platform::noErr);
    } else if (step == "tap") {
      // Recursing into the two space steps gives each its own delivery and its own noErr check.
      run("space down");
      run("space up");
    } else if (step == "tick") {
      // Advances exactly one releasePollInterval, so a scheduled poll fires once.
      desktop_.clock.advance(releasePollInterval);
    } else if (step == "wait") {
      // A tenth of a second is shorter than nothing the scripts rely on; it shows that time alone
      // does not trigger a switch while a key is still held.
      desktop_.clock.advance(0.1);
    } else if (step == "no switch yet") {
      EXPECT_THAT(desktop_.sources.selected, IsEmpty());
    } else {
      // An unknown word fails the test, but the remaining steps still run.
      ADD_FAILURE() << "unknown step";
    }
  }

  // Matches the identifier the indicator handles; ForeignHotKeyTest shows that any other signature
  // or id is passed on.
  static platform::EventHotKeyID ours() { return {hotKeySignature, hotKeyID}; }

  platform::testing::TestDesktop& desktop_;
};

// One scenario: the starting source, the key script, the expected selections, and the first log
// line expected after launch.
struct SwitchCase {
  const char* name;
  const char* current;
  const char* script;
  std::vector<std::string> selected;  // every selection made, in order
  const char* logLine;
};

class SwitchingTest : public IndicatorTest, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  // Sources are set before launch so the indicator starts on the case's current source. The mark
  // is taken after launch so that only lines produced by the script are compared.
  void SetUp() override {
    desktop.sources.setSources({"A", "B", "C"}, GetParam().current);
    launch();
    mark = logMessages().size();
  }
  std::size_t mark = 0;
};

TEST_P(SwitchingTest, CountsTapsAndSwitchesOnceBothKeysAreUp) {
  const auto& c = GetParam();
  KeyScript(desktop).play(c.script);

  EXPECT_EQ(desktop.sources.selected, c.selected);
  auto log = logMessagesAfter(mark);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), c.logLine);
  // Idle again: nothing counted, no poll running.
  EXPECT_EQ(indicator->pendingSwitches, 0);
  EXPECT_FALSE(indicator->hotKeyDown);
  EXPECT_FALSE(indicator->releaseTimer);
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);
}

// The selected index is (current + taps) mod 3 over A, B, C. For example, FourTapsWrapPastTheEnd
// goes from C at 2 to (2+4) mod 3 = 0, which is A. In KeyRepeatIsOneTap, repeated space-down
// events before a single space-up count as one tap. In TwoSeparateChordsSwitchTwice both
// selections are recorded, but only the first log line is compared.
INSTANTIATE_TEST_SUITE_P(
    Scripts, SwitchingTest,
    ::testing::Values(
        SwitchCase{"OneTapFromBSelectsC",
                   "B",
                   "super down, tap, super up, tick",
                   {"C"},
                   "hotkey switch from=B to=C status=0"},
        SwitchCase{"ThreeTapsFromBComeFullCircle",
                   "B",
                   "super down, tap, tap, tap, no switch yet, super up, tick",
                   {"B"},
                   "hotkey switch from=B to=B status=0"},
        SwitchCase{"TwoTapsFromASelectCInOneStep",
                   "A",
                   "super down, tap, wait, tap, wait, no switch yet, super up, tick",
                   {"C"},
                   "hotkey switch from=A to=C status=0"},
        SwitchCase{"SuperReleasedFirstSwitchesOnSpaceRelease",
                   "A",
                   "super down, space down, super up, wait, no switch yet, space up",
                   {"B"},
                   "hotkey switch from=A to=B status=0"},
        SwitchCase{"SuperReleasedLastSwitchesOnTheNextPoll",
                   "A",
                   "super down, tap, super up, no switch yet, tick",
                   {"B"},
                   "hotkey switch from=A to=B status=0"},
        SwitchCase{"KeyRepeatIsOneTap",
                   "A",
                   "super down, space down, space down, space down, space up, super up, tick",
                   {"B"},
                   "hotkey switch from=A to=B status=0"},
        SwitchCase{"FourTapsWrapPastTheEnd",
                   "C",
                   "super down, tap, tap, tap, tap, super up, tick",
                   {"A"},
                   "hotkey switch from=C to=A status=0"},
        SwitchCase{"TwoSeparateChordsSwitchTwice",
                   "A",
                   "super down, tap, super up, tick, super down, tap, super up, tick",
                   {"B", "C"},
                   "hotkey switch from=A to=B status=0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixture for tests that launch on their own, with the default sources us and ru, and then play
// scripts.
class SwitchTest : public IndicatorTest {
 protected:
  void play(const std::string& script) { KeyScript(desktop).play(script); }
};

TEST_F(SwitchTest, SwitchIsFollowedByTheFlagOfTheNewLayout) {
  launch();
  auto mark = logMessages().size();
  // The log lines must come in this order: the switch, then the change notification, then the flag
  // of the new layout.
  play("super down, tap, super up, tick");
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("hotkey switch from=us to=ru status=0",
                                                  "notify selected-input-source-changed received",
                                                  "flag " + flagRU + " source=ru"));
}

// Space down starts a single poll timer at releasePollInterval. Further taps and waits reuse it,
// and it is gone once super is up and a tick performs the switch.
TEST_F(SwitchTest, PollTimerRunsOnlyWhileTapsArePending) {
  launch();
  play("super down, space down");
  EXPECT_EQ(desktop.clock.liveTimerIntervals(), std::vector<double>{releasePollInterval});
  play("space up, tap, wait");
  EXPECT_EQ(desktop.clock.liveTimers(), 1u) << "one timer, however many taps";
  play("super up, tick");
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);
}

// An empty current means there is no current source; listUnavailable makes listing the sources
// fail.
struct RefusalCase {
  const char* name;
  std::vector<std::string> sources;
  std::optional<std::string> current;
  bool listUnavailable;
  const char* logLine;
};

class SwitchRefusalTest : public IndicatorTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SwitchRefusalTest, LogsWhyAndChangesNothing) {
  const auto& c = GetParam();
  launch();
  desktop.sources.setSources(c.sources, c.current);
  // When setSources leaves current empty because the name is not in the list, a source with id 99,
  // that identifier and no third field is put in its place.
  if (c.current && !desktop.sources.current) {
    desktop.sources.current = platform::InputSource{99, *c.current, std::nullopt};
  }
  desktop.sources.listUnavailable = c.listUnavailable;
  auto mark = logMessages().size();

  // Two chords, one of one tap and one of two, each end in a refused switch. So the reason is
  // logged exactly twice, nothing is selected, and no timer remains.
  KeyScript(desktop).play("super down, tap, super up, tick, super down, tap, tap, super up, tick");

  EXPECT_THAT(desktop.sources.selected, IsEmpty());
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre(c.logLine, c.logLine));
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchRefusalTest,
    ::testing::Values(
        RefusalCase{"OneLayoutOnly",
                    {"us"},
                    "us",
                    false,
                    "hotkey: fewer than two selectable sources or current source not in list"},
        RefusalCase{"CurrentNotInList",
                    {"us", "ru"},
                    "ibus-anthy",
                    false,
                    "hotkey: fewer than two selectable sources or current source not in list"},
        RefusalCase{"NoCurrentSource",
                    {"us", "ru"},
                    std::nullopt,
                    false,
                    "hotkey: fewer than two selectable sources or current source not in list"},
        RefusalCase{"NoListAtAll", {"us", "ru"}, "us", true, "hotkey: cannot list input sources"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwitchTest, SourcesWithoutIdentifierAreSkippedWhenCounting) {
  launch();
  desktop.sources.sources = {
      {0, "us", "English"}, {1, std::nullopt, "Mystery"}, {2, "ru", "Russian"}};
  desktop.sources.current = desktop.sources.sources[0];
  play("super down, tap, super up, tick");
  EXPECT_THAT(desktop.sources.selected, ElementsAre("ru"));
}

TEST_F(SwitchTest, FailedSelectionIsLoggedWithItsStatusAndNotRetried) {
  launch();
  // A status of -50 makes the selection report failure. The single selection and single log line,
  // even after a further wait, show that it is not retried.
  desktop.sources.selectStatus = -50;
  auto mark = logMessages().size();
  play("super down, tap, super up, tick, wait");
  EXPECT_THAT(desktop.sources.selected, ElementsAre("ru"));
  EXPECT_THAT(logMessagesAfter(mark), ElementsAre("hotkey switch from=us to=ru status=-50"));
}

struct ForeignEventCase {
  const char* name;
  platform::HotKeyEvent event;
};

class ForeignHotKeyTest : public IndicatorTest,
                          public ::testing::WithParamInterface<ForeignEventCase> {};

// The indicator is cast to HotKeySwitching and passed as user data while both keys are held. A
// non-matching event must return eventNotHandledErr and leave no count, no down state and no
// timer.
TEST_P(ForeignHotKeyTest, IsPassedOnAsNotHandled) {
  launch();
  desktop.keys.commandHeld = true;
  desktop.keys.spaceDown = true;
  EXPECT_EQ(hotKeyCallback(&GetParam().event, static_cast<HotKeySwitching*>(indicator.get())),
            platform::eventNotHandledErr);
  EXPECT_EQ(indicator->pendingSwitches, 0);
  EXPECT_FALSE(indicator->hotKeyDown);
  EXPECT_EQ(desktop.clock.liveTimers(), 0u);
}

constexpr std::uint32_t otherSignature = 0x41424344;  // 'ABCD'

INSTANTIATE_TEST_SUITE_P(
    Events, ForeignHotKeyTest,
    ::testing::Values(
        ForeignEventCase{"OtherSignature", {platform::kEventHotKeyPressed, {{otherSignature, 1}}}},
        ForeignEventCase{"OtherId", {platform::kEventHotKeyPressed, {{hotKeySignature, 2}}}},
        ForeignEventCase{"NoIdentifier", {platform::kEventHotKeyPressed, std::nullopt}},
        ForeignEventCase{"OtherKind", {7, {{hotKeySignature, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers both a null event sent through the desktop and a null user-data pointer with a matching
// event; neither counts a switch.
TEST_F(SwitchTest, NullEventOrIndicatorIsNotHandled) {
  launch();
  EXPECT_EQ(desktop.keys.deliverNull(), platform::eventNotHandledErr);
  platform::HotKeyEvent ours{platform::kEventHotKeyPressed, {{hotKeySignature, hotKeyID}}};
  EXPECT_EQ(hotKeyCallback(&ours, nullptr), platform::eventNotHandledErr);
  EXPECT_EQ(indicator->pendingSwitches, 0);
}

TEST_F(SwitchTest, PollTimerHoldsTheIndicatorWeakly) {
  launch();
  // The tap leaves the poll timer running, which is the state in which a strong hold would keep
  // the indicator alive.
  play("super down, tap");
  std::weak_ptr<FlagIndicator> weak = indicator;
  // Dropped without the termination sequence.
  indicator.reset();
  EXPECT_TRUE(weak.expired()) << "the poll timer must not keep the indicator alive";
  // Ticks after the indicator is gone must select nothing.
  play("super up, tick, tick");
  EXPECT_THAT(desktop.sources.selected, IsEmpty());
}

}  // namespace
}  // namespace vexilo::test
