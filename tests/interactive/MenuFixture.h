// The indicator with the real flag store and catalogue behind its menu, a
// login-item service the test sets, layouts with the names X11 gives them,
// and a feed check the test answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flags/FlagChoiceStore.h"
#include "login/LaunchAtLogin.h"
#include "platform/alerts/Alert.h"
#include "tests/interactive/IndicatorFixture.h"
#include "tests/login/LoginTestSupport.h"

namespace vexilo::test {

class MenuTest : public IndicatorTest {
 protected:
  using Outcome = Result<std::optional<UpdateInfo>, UpdateFailure>;

  MenuTest() {
    desktop.sources.sources = {
        {0, "xkb:us", "English (US)"},
        {1, "xkb:ru", "Russian"},
        {2, "xkb:tlh", "Klingon"},
    };
    desktop.sources.current = desktop.sources.sources[0];
    alertAnswer = 1;  // "Позже"
  }

  void launchWithMenu() {
    indicator = std::make_shared<FlagIndicator>(FlagIndicator::Services{
        .desktop = desktop,
        .defaults = defaults,
        .bundle = bundle,
        .flagForSource =
            [this](const std::optional<std::string>& id, const std::optional<std::string>& name) {
              return FlagChoiceStore(defaults).emoji(id, name);
            },
        .autostartLogLine = {},
        .fetchAvailableUpdate = [this]() -> Outcome {
          ++fetches;
          return nextOutcome;
        },
        .loginSystem = login,
        .logFilePath = logFilePath,
    });
    indicator->applicationDidFinishLaunching();
    desktop.clock.runUntilIdle();
  }

  void selectLayout(std::size_t index) {
    desktop.sources.current = desktop.sources.sources.at(index);
    desktop.sources.post(platform::InputSourceNotification::selectedKeyboardInputSourceChanged);
    desktop.clock.runUntilIdle();
  }

  platform::testing::TestMenu& menu() {
    auto* menu = desktop.bar.lastItem()->testMenu();
    EXPECT_NE(menu, nullptr);
    return *menu;
  }
  // Opens the menu as the user does and returns its items.
  const std::vector<platform::MenuItem>& openMenu() {
    menu().open();
    return menu().items;
  }
  static std::vector<std::string> titles(const std::vector<platform::MenuItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) {
      result.push_back(item.isSeparator ? "---" : item.title);
    }
    return result;
  }
  // The item with this title in the open menu; fails the test when none.
  const platform::MenuItem& item(const std::string& title) {
    for (const auto& candidate : menu().items) {
      if (candidate.title == title) {
        return candidate;
      }
    }
    ADD_FAILURE() << "no menu item " << title;
    static const platform::MenuItem none;
    return none;
  }
  // Chooses an item as the tray does: its action with the item.
  static void choose(const platform::MenuItem& item) {
    ASSERT_TRUE(item.action) << item.title << " has no action";
    platform::MenuItem copy = item;
    copy.action(copy);
  }

  RecordingLoginItemService loginService;
  LoginSystem login{loginService, std::string("com.example.vexilo.test"), home_.path()};
  // What the desktop's alerts showed, and the button they answer with.
  std::vector<platform::Alert>& alerts = desktop.dialogs.shown;
  int& alertAnswer = desktop.dialogs.answer;
  Outcome nextOutcome{std::optional<UpdateInfo>()};
  int fetches = 0;
};

}  // namespace vexilo::test
