// The actions other programs reach by name (a launcher's desktop actions, a
// script over the session bus), and what a later start of the program asks
// of the running one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "indicator/Placement.h"
#include "tests/interactive/MenuFixture.h"

namespace vexilo::test {
namespace {

using test::PrintTo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ActionsByNameTest : public MenuTest {
 protected:
  ActionsByNameTest() { defaults.set(firstRunKey, true); }

  // Everything an action can do that the user would see, in one list.
  std::vector<std::string> effects() const {
    std::vector<std::string> all = desktop.actions.calls;
    for (const auto& call : loginService.calls) {
      all.push_back("login " + call);
    }
    for (int i = 0; i < fetches; ++i) {
      all.push_back("feed check");
    }
    for (const auto& window : desktop.windows.opened) {
      all.push_back("window " + window->content.title);
    }
    return all;
  }

  // As the bus delivers a call: the handler, then whatever it queued.
  bool call(const std::string& name) {
    bool found = desktop.byName.activateAction(name);
    desktop.clock.runBackgroundWork();
    desktop.clock.runUntilIdle();
    return found;
  }
};

struct ActionCase {
  const char* name;
  std::vector<std::string> effects;  // LOG stands for the log file's path
};

class EachActionByNameTest : public ActionsByNameTest,
                             public ::testing::WithParamInterface<ActionCase> {};

TEST_P(EachActionByNameTest, ReachesItsMemberAndNothingElse) {
  const ActionCase& c = GetParam();
  launchWithMenu();
  ASSERT_THAT(effects(), IsEmpty());

  EXPECT_TRUE(call(c.name));
  std::vector<std::string> expected = c.effects;
  for (auto& effect : expected) {
    if (auto at = effect.find("LOG"); at != std::string::npos) {
      effect.replace(at, 3, (home_.path() / "Library/Logs/Vexilo.log").string());
    }
  }
  EXPECT_EQ(effects(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EachActionByNameTest,
    ::testing::Values(
        // Without a tray window the check can only say so.
        ActionCase{"checkIndicator", {std::string("window ") + unknownPositionTitle}},
        ActionCase{"openLogFile", {"reveal LOG"}},
        // The check the user asked for: its answer shows.
        ActionCase{"checkUpdatesFromMenu", {"feed check", "window Обновлений нет"}},
        ActionCase{"openKeyboardSettings", {"keyboard settings"}},
        ActionCase{"toggleLaunchAtLogin", {"login register"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActionsByNameTest, OfferedUnderTheBundleIdentifierAndNoOtherName) {
  launchWithMenu();
  EXPECT_THAT(desktop.byName.offeredIdentifiers, ElementsAre("com.example.vexilo.test"));
  std::vector<std::string> names;
  for (const auto& [name, handler] : desktop.byName.offered.actions) {
    names.push_back(name);
  }
  EXPECT_THAT(names, ElementsAre("checkIndicator", "checkUpdatesFromMenu", "openKeyboardSettings",
                                 "openLogFile", "toggleLaunchAtLogin"));
  // Menu actions that take a chosen item, or that the menu alone offers, are
  // not reached by name.
  for (const char* other : {"chooseFlagCountry", "updateNow", "openLoginItemsSettings",
                            "closeInfoWindow", "quit", ""}) {
    EXPECT_FALSE(call(other)) << other;
  }
  EXPECT_THAT(effects(), IsEmpty());
}

TEST_F(ActionsByNameTest, ActivateOpensTheTrayMenuFilledAfresh) {
  launchWithMenu();
  auto item = desktop.bar.lastItem();
  ASSERT_TRUE(item);
  menu().items.clear();

  EXPECT_TRUE(desktop.byName.activate());
  EXPECT_EQ(item->menuPopUps, 1);
  EXPECT_FALSE(menu().items.empty());
  EXPECT_THAT(effects(), IsEmpty());
}

TEST_F(ActionsByNameTest, CallsAfterTheIndicatorIsGoneDoNothing) {
  launchWithMenu();
  auto item = desktop.bar.lastItem();
  indicator.reset();
  for (const auto& [name, handler] : desktop.byName.offered.actions) {
    EXPECT_TRUE(call(name)) << name;
  }
  desktop.byName.activate();
  EXPECT_THAT(effects(), IsEmpty());
  EXPECT_EQ(item->menuPopUps, 0);
}

TEST_F(ActionsByNameTest, WithoutABundleIdentifierNothingIsOffered) {
  bundle.infoDictionary.erase("CFBundleIdentifier");
  launchWithMenu();
  EXPECT_THAT(desktop.byName.offeredIdentifiers, IsEmpty());
}

// ---- a second start ----

struct SecondStartCase {
  const char* name;
  bool runningInstanceAnswers;
  std::vector<pid_t> activatedByWorkspace;
};

class SecondStartTest : public ActionsByNameTest,
                        public ::testing::WithParamInterface<SecondStartCase> {};

TEST_P(SecondStartTest, AsksTheRunningInstanceOnTheBusFirstAndExitsWithZero) {
  const SecondStartCase& c = GetParam();
  desktop.apps.running["com.example.vexilo.test"] = {{4242, false, "/other/Vexilo.app"}};
  desktop.byName.runningInstanceAnswers = c.runningInstanceAnswers;
  launchWithMenu();

  EXPECT_THAT(desktop.byName.activationRequests, ElementsAre("com.example.vexilo.test"));
  EXPECT_EQ(desktop.apps.activated, c.activatedByWorkspace);
  EXPECT_EQ(desktop.exitStatus, 0);
  // The name stays with the running instance.
  EXPECT_THAT(desktop.byName.offeredIdentifiers, IsEmpty());
  EXPECT_TRUE(desktop.bar.items.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondStartTest,
    ::testing::Values(SecondStartCase{"TheRunningInstanceAnswersOnTheBus", true, {}},
                      // No bus, or the running one is not on it.
                      SecondStartCase{"OtherwiseThePlatformsWay", false, {4242}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActionsByNameTest, TheFirstInstanceAsksNobody) {
  launchWithMenu();
  EXPECT_THAT(desktop.byName.activationRequests, IsEmpty());
  EXPECT_FALSE(desktop.exitStatus);
}

TEST(ApplicationObjectPathTest, MadeAsGLibMakesIt) {
  struct Case {
    const char* identifier;
    const char* path;
  };
  for (const Case& c : {Case{"com.example.vexilo", "/com/example/vexilo"},
                        Case{"org.example.flag-indicator", "/org/example/flag_indicator"},
                        Case{"io.github.some-one.My-App", "/io/github/some_one/My_App"},
                        Case{"a_b.c", "/a_b/c"}}) {
    EXPECT_EQ(platform::applicationObjectPath(c.identifier), c.path) << c.identifier;
  }
}

}  // namespace
}  // namespace vexilo::test
