/*
 * Exercises the indicator's tray menu on MenuTest's in-memory desktop. Each test launches with
 * launchWithMenu and may pick a layout by its index in the fixture's source list. It then opens
 * the menu and checks titles, marks and whether items carry actions. Choices go through choose,
 * which runs an item's action on a copy. Their effects are read back from FlagChoiceStore over the
 * same defaults, from the tray button's image and from the log. Login tests seed the recording
 * service and any legacy agent file before launch, because the menu is built from that state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/layouts/LayoutRegistry.h"
#include "tests/interactive/MenuFixture.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;
using platform::MenuItemState;
using platform::testing::TestImage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The flag the button shows once the country code UA is stored for a layout, as the choice tests
// check against the store.
const std::string flagUA = "\U0001F1FA\U0001F1E6";

// The test image keeps the text it was drawn from; a missing or different image gives an empty
// string, so a comparison fails instead of dereferencing null.
std::string shownFlag(platform::testing::TestStatusButton& button) {
  auto* image = dynamic_cast<const TestImage*>(button.image.get());
  return image != nullptr ? image->text : "";
}

using StatusMenuTest = MenuTest;

// Index 1 is xkb:ru in the fixture's sources; with nothing stored, its country submenu sits at
// item 4 and marks its first candidate.
TEST_F(StatusMenuTest, RussianLayoutWithoutChoiceListsItsCountriesWithRussiaChecked) {
  launchWithMenu();
  selectLayout(1);
  const auto& items = openMenu();
  EXPECT_THAT(titles(items),
              ElementsAre(flagRU + "  Russian", "---", "Переключение: Super+Space", "---",
                          "Флаг для этой раскладки", "---", "Проверить обновления", "---",
                          "Запускать при входе", "---", "Раскладка для каждого окна",
                          "Открыть настройки клавиатуры"));
  // Index 0 is the current-layout line and index 2 the hot-key line; both must be inert, with
  // neither enabled state nor action.
  for (std::size_t header : {0u, 2u}) {
    EXPECT_FALSE(items[header].enabled) << items[header].title;
    EXPECT_FALSE(items[header].action) << items[header].title;
  }
  // With no stored choice the submenu holds only the five candidates and no automatic entry.
  const auto& countries = items[4].submenu;
  EXPECT_THAT(titles(countries),
              ElementsAre(flagRU + "  Россия", "\U0001F1E7\U0001F1FE  Беларусь",
                          "\U0001F1F0\U0001F1FF  Казахстан", flagUA + "  Украина",
                          "\U0001F1F0\U0001F1EC  Киргизия"));
  EXPECT_EQ(countries[0].state, MenuItemState::on);
  for (std::size_t i = 1; i < countries.size(); ++i) {
    EXPECT_EQ(countries[i].state, MenuItemState::off) << countries[i].title;
    EXPECT_TRUE(countries[i].action);
  }
  // Each country item carries the source id and the country code, the pair that chooseFlagCountry
  // reads when the item is chosen.
  EXPECT_THAT(countries[3].representedObject, ElementsAre("xkb:ru", "UA"));
  // There is no item that quits.
  EXPECT_TRUE(items.back().enabled);
  EXPECT_TRUE(items.back().action);
}

// A registry that describes the first layout as the British one.
class BritishRegistry final : public platform::LayoutRegistry {
 public:
  // Answers only for xkb:us, with GB as its country, so among the fixture's layouts only index 0
  // is affected.
  std::optional<platform::LayoutDescription> describe(const std::string& id) const override {
    if (id != "xkb:us") {
      return std::nullopt;
    }
    return platform::LayoutDescription{"English (UK)", "English (UK)", {"eng"}, {}, {"GB"}};
  }
};

// Where the layout registry decides the country, the mark follows the flag
// the layout shows until the user chooses; the user's choice then wins.
TEST_F(StatusMenuTest, TheRegistrysCountryIsCheckedUntilAChoiceIsStored) {
  // The registry is process-wide; the Uninstall guard puts nullptr back on every exit, a failed
  // assertion included, so later tests do not see it.
  platform::installLayoutRegistry(std::make_shared<BritishRegistry>());
  struct Uninstall {
    ~Uninstall() { platform::installLayoutRegistry(nullptr); }
  } uninstall;
  launchWithMenu();
  selectLayout(0);
  // Titles of the items marked on; each check expects exactly one.
  auto checked = [](const std::vector<platform::MenuItem>& countries) {
    std::vector<std::string> on;
    for (const auto& item : countries) {
      if (item.state == MenuItemState::on) {
        on.push_back(item.title);
      }
    }
    return on;
  };
  const std::string flagGB = "\U0001F1EC\U0001F1E7";
  const std::string flagUS = "\U0001F1FA\U0001F1F8";
  auto items = openMenu();
  // The flag follows the registry's country while the name stays the source's own name.
  EXPECT_EQ(items[0].title, flagGB + "  English (US)");
  EXPECT_THAT(checked(items[4].submenu), ElementsAre(flagGB + "  Великобритания"));
  for (const auto& item : items[4].submenu) {
    // No automatic entry is offered while nothing is stored for the layout.
    EXPECT_NE(item.title, "Как в системе");
    if (item.title == flagUS + "  США") {
      // Choosing the US candidate stores a choice, and from then on the mark follows it rather
      // than the registry.
      choose(item);
    }
  }
  items = openMenu();
  EXPECT_THAT(checked(items[4].submenu), ElementsAre(flagUS + "  США"));
}

// A registry that lists the Russian layout and none of its variants.
class RussianRegistry final : public platform::LayoutRegistry {
 public:
  // Only the plain xkb:ru id is described, so the winkeys variant added below has no entry of its
  // own.
  std::optional<platform::LayoutDescription> describe(const std::string& id) const override {
    if (id != "xkb:ru") {
      return std::nullopt;
    }
    return platform::LayoutDescription{"Russian", "Русская", {"rus"}, {}, {"RU"}};
  }
};

// A variant that the symbols files hold and the rules do not list, named in
// the user's language: its layout's entry gives it the flag and the flag
// choice, and a choice is the variant's own.
TEST_F(StatusMenuTest, AnUnlistedVariantOffersTheFlagChoiceOfItsLayout) {
  platform::installLayoutRegistry(std::make_shared<RussianRegistry>());
  struct Uninstall {
    ~Uninstall() { platform::installLayoutRegistry(nullptr); }
  } uninstall;
  // Source index 3 is named in Russian, so the menu's first line takes that name.
  desktop.sources.sources.push_back({3, "xkb:ru(winkeys)", "Русская"});
  launchWithMenu();
  selectLayout(3);
  auto items = openMenu();
  EXPECT_EQ(items[0].title, flagRU + "  Русская");
  ASSERT_EQ(items[4].title, "Флаг для этой раскладки");
  // Five candidates, the same as for the plain Russian layout, none stored yet.
  ASSERT_EQ(items[4].submenu.size(), 5u);
  EXPECT_EQ(items[4].submenu[0].state, MenuItemState::on);
  // The represented object names the variant's id, so the choice is stored under it and not under
  // xkb:ru.
  EXPECT_THAT(items[4].submenu[3].representedObject, ElementsAre("xkb:ru(winkeys)", "UA"));

  choose(items[4].submenu[3]);
  EXPECT_EQ(FlagChoiceStore(defaults).countryCode("xkb:ru(winkeys)"), "UA");
  EXPECT_EQ(shownFlag(button()), flagUA);
  items = openMenu();
  EXPECT_EQ(items[0].title, flagUA + "  Русская");
  EXPECT_EQ(items[4].submenu[3].state, MenuItemState::on);
  // The layout itself keeps its own flag.
  selectLayout(1);
  EXPECT_EQ(shownFlag(button()), flagRU);
}

// Index 2 is xkb:tlh, which has no flag: the keyboard glyph stands in, and the flag-choice item
// and its separator are left out, moving later items up by two.
TEST_F(StatusMenuTest, UnknownLayoutShowsTheKeyboardAndNoFlagChoice) {
  launchWithMenu();
  selectLayout(2);
  EXPECT_THAT(titles(openMenu()),
              ElementsAre(keyboardFlag + "  Klingon", "---", "Переключение: Super+Space", "---",
                          "Проверить обновления", "---", "Запускать при входе", "---",
                          "Раскладка для каждого окна", "Открыть настройки клавиатуры"));
}

// The layout is cleared without a change notice; opening the menu still shows a question mark, and
// item 4 is already the updates entry because no flag choice is offered.
TEST_F(StatusMenuTest, NoLayoutAtAllShowsQuestionMarks) {
  launchWithMenu();
  desktop.sources.current.reset();
  EXPECT_EQ(openMenu().front().title, keyboardFlag + "  ?");
  EXPECT_EQ(titles(menu().items)[4], "Проверить обновления");
}

// Once a code is stored the submenu grows from five to seven items: a separator at index 5 and the
// automatic entry at index 6.
TEST_F(StatusMenuTest, ChoosingUkraineStoresItRedrawsAtOnceAndOffersTheAutomaticChoice) {
  launchWithMenu();
  selectLayout(1);
  // The mark keeps only the log lines written by the choice itself.
  std::size_t mark = logMessages().size();
  choose(openMenu()[4].submenu[3]);

  EXPECT_EQ(FlagChoiceStore(defaults).countryCode("xkb:ru"), "UA");
  EXPECT_EQ(shownFlag(button()), flagUA);
  EXPECT_THAT(logMessagesAfter(mark),
              ElementsAre("flag " + flagUA + " source=xkb:ru", "flag country UA source=xkb:ru"));

  const auto& items = openMenu();
  EXPECT_EQ(items[0].title, flagUA + "  Russian");
  const auto& countries = items[4].submenu;
  ASSERT_EQ(countries.size(), 7u);
  EXPECT_EQ(countries[0].state, MenuItemState::off);
  EXPECT_EQ(countries[3].state, MenuItemState::on);
  EXPECT_TRUE(countries[5].isSeparator);
  EXPECT_EQ(countries[6].title, "Как в системе");
  EXPECT_EQ(countries[6].state, MenuItemState::off);
  // An empty code marks the automatic entry; choosing it removes the stored code.
  EXPECT_THAT(countries[6].representedObject, ElementsAre("xkb:ru", ""));

  mark = logMessages().size();
  choose(countries[6]);
  EXPECT_EQ(FlagChoiceStore(defaults).countryCode("xkb:ru"), std::nullopt);
  EXPECT_EQ(shownFlag(button()), flagRU);
  EXPECT_THAT(logMessagesAfter(mark),
              ElementsAre("flag " + flagRU + " source=xkb:ru", "flag country auto source=xkb:ru"));
  // With the choice gone the submenu is back to its five candidates.
  EXPECT_EQ(openMenu()[4].submenu.size(), 5u);
}

// chooseFlagCountry acts only on a value of exactly two texts; zero, one or three texts leave the
// store untouched and log nothing.
TEST_F(StatusMenuTest, AChoiceWhoseValueIsNotTwoTextsDoesNothing) {
  launchWithMenu();
  selectLayout(1);
  std::size_t mark = logMessages().size();
  for (std::vector<std::string> value :
       {std::vector<std::string>{}, std::vector<std::string>{"xkb:ru"},
        std::vector<std::string>{"xkb:ru", "UA", "x"}}) {
    platform::MenuItem item;
    item.representedObject = value;
    indicator->chooseFlagCountry(item);
  }
  EXPECT_EQ(FlagChoiceStore(defaults).countryCode("xkb:ru"), std::nullopt);
  EXPECT_THAT(logMessagesAfter(mark), IsEmpty());
}

TEST_F(StatusMenuTest, AHotKeyFailureReplacesTheSwitchingLine) {
  // A nonzero register status turns item 2 into a disabled line that quotes the status.
  desktop.keys.registerStatus = 10;
  launchWithMenu();
  EXPECT_EQ(openMenu()[2].title,
            "Не удалось зарегистрировать Super+Space (ошибка 10). Проверьте конфликт с "
            "системными сочетаниями.");
  EXPECT_FALSE(menu().items[2].enabled);
}

// menu() reads the items without opening the menu, so this checks that a layout change alone
// rebuilds them.
TEST_F(StatusMenuTest, TheMenuFollowsALayoutChangeWithoutBeingOpened) {
  launchWithMenu();
  EXPECT_EQ(menu().items.at(0).title, flagUS + "  English (US)");
  selectLayout(1);
  // Some StatusNotifierItem hosts show the exported menu without asking first.
  EXPECT_EQ(menu().items.at(0).title, flagRU + "  Russian");
}

// legacyFile writes a LaunchAgent plist before launch, and status is the service's raw value. The
// remaining fields are the expected login item at index 8. settingsItem says whether index 9 opens
// the login settings or is a separator.
struct LoginCase {
  const char* name;
  bool legacyFile;
  long status;
  const char* title;
  MenuItemState state;
  bool enabled;
  bool settingsItem;
};

class LoginItemTest : public MenuTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginItemTest, TitleStateAndActionFollowTheSnapshot) {
  const LoginCase& c = GetParam();
  loginService.currentStatus = c.status;
  if (c.legacyFile) {
    // The file name must use the bundle id that the fixture gives LoginSystem, or the legacy agent
    // would not be found.
    fs::path agent = home_ / "Library/LaunchAgents/com.example.vexilo.test.plist";
    fs::create_directories(agent.parent_path());
    std::ofstream(agent) << "<plist/>";
  }
  launchWithMenu();
  const auto& items = openMenu();
  const platform::MenuItem& login = items.at(8);
  EXPECT_EQ(login.title, c.title);
  EXPECT_EQ(login.state, c.state);
  EXPECT_EQ(login.enabled, c.enabled);
  // A switch reads as one: off, it shows an empty box.
  EXPECT_EQ(login.isToggle, c.enabled);
  // Only enabled states get an action, so the legacy cases are shown but cannot be toggled.
  EXPECT_EQ(static_cast<bool>(login.action), c.enabled);
  // The tooltip is the snapshot's user detail, computed from the fixture's own LoginSystem.
  EXPECT_EQ(login.toolTip, launchAtLoginSnapshot(this->login).userDetail);
  if (c.settingsItem) {
    EXPECT_EQ(items.at(9).title, "Открыть настройки автозапуска");
    choose(items.at(9));
    EXPECT_THAT(loginService.calls, ElementsAre("openSettings"));
    EXPECT_EQ(logMessages().back(), "open login items settings (SMAppService)");
  } else {
    EXPECT_TRUE(items.at(9).isSeparator);
  }
}

// By these titles, statuses 0, 1 and 2 read as not registered, enabled and needing approval, and
// an unlisted value such as 7 gives the unknown title with a mixed mark. A legacy agent, alone or
// beside an enabled item, disables the switch.
INSTANTIATE_TEST_SUITE_P(
    States, LoginItemTest,
    ::testing::Values(
        LoginCase{"legacyAgent", true, 0, "Запускать при входе: старый автозапуск (LaunchAgent)",
                  MenuItemState::on, false, false},
        LoginCase{"legacyConflict", true, 1,
                  "Запускать при входе: конфликт (LaunchAgent + автозапуск)", MenuItemState::mixed,
                  false, false},
        LoginCase{"enabled", false, 1, "Запускать при входе", MenuItemState::on, true, false},
        LoginCase{"requiresApproval", false, 2, "Запускать при входе (нужно подтверждение)",
                  MenuItemState::on, true, true},
        LoginCase{"notRegistered", false, 0, "Запускать при входе", MenuItemState::off, true,
                  false},
        LoginCase{"unknown", false, 7, "Запускать при входе (статус недоступен)",
                  MenuItemState::mixed, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// statusAfterCall makes the service report enabled once register runs, so the rebuilt item must be
// on.
TEST_F(StatusMenuTest, TheLoginItemTogglesAndTheMenuShowsTheNewState) {
  loginService.statusAfterCall = platform::loginItemEnabled;
  launchWithMenu();
  choose(openMenu().at(8));
  EXPECT_THAT(loginService.calls, ElementsAre("register"));
  EXPECT_EQ(logMessages().back(), "autostart register ok state=enabled sm=enabled");
  // Rebuilt at once, for hosts that show the menu without asking.
  EXPECT_EQ(menu().items.at(8).state, MenuItemState::on);
}

// loginService.files names the autostart entry as the service's own file; fileChanged on it, or on
// the legacy agent, rebuilds item 8 without opening the menu.
TEST_F(StatusMenuTest, ALoginChangeMadeElsewhereReachesTheMenuWithoutItBeingOpened) {
  fs::path entry = home_ / ".config/autostart/com.example.vexilo.test.desktop";
  fs::path agent = home_ / "Library/LaunchAgents/com.example.vexilo.test.plist";
  loginService.files = {entry};
  launchWithMenu();
  ASSERT_EQ(menu().items.at(8).state, MenuItemState::off);

  // The desktop's startup settings switch it on: the service's own file.
  loginService.currentStatus = platform::loginItemEnabled;
  desktop.apps.fileChanged(entry);
  EXPECT_EQ(menu().items.at(8).title, "Запускать при входе");
  EXPECT_EQ(menu().items.at(8).state, MenuItemState::on);

  // A legacy agent appears beside it.
  fs::create_directories(agent.parent_path());
  std::ofstream(agent) << "<plist/>";
  desktop.apps.fileChanged(agent);
  EXPECT_EQ(menu().items.at(8).title, "Запускать при входе: конфликт (LaunchAgent + автозапуск)");
  EXPECT_EQ(menu().items.at(8).state, MenuItemState::mixed);
  EXPECT_FALSE(menu().items.at(8).enabled);
}

// The entry always answers: the settings open, or a notice says that no
// settings program could be started and names those looked for.
TEST_F(StatusMenuTest, KeyboardSettingsOpenOrANoticeNamesWhatWasLookedFor) {
  // Letting two seconds pass and clearing opened drops windows from launch, so only the failing
  // case's notice is counted.
  launchWithMenu();
  desktop.clock.advance(2);
  desktop.windows.opened.clear();
  for (bool starts : {true, false}) {
    SCOPED_TRACE(starts);
    desktop.actions.openSucceeds = starts;
    std::size_t mark = logMessages().size();
    // The last item is the keyboard settings entry.
    choose(openMenu().back());
    if (starts) {
      EXPECT_THAT(logMessagesAfter(mark), ElementsAre("open keyboard settings (read-only)"));
      EXPECT_THAT(desktop.windows.opened, IsEmpty());
      continue;
    }
    EXPECT_THAT(logMessagesAfter(mark),
                ElementsAre("open keyboard settings failed: no settings program started "
                            "looked-for=gnome-control-center, xfce4-keyboard-settings",
                            "INFO window title=\"Настройки клавиатуры не найдены\""));
    ASSERT_EQ(desktop.windows.opened.size(), 1u);
    EXPECT_EQ(desktop.windows.opened[0]->content.title, "Настройки клавиатуры не найдены");
    EXPECT_EQ(desktop.windows.opened[0]->content.text,
              "Не удалось запустить программу настроек клавиатуры рабочего стола. Искал: "
              "gnome-control-center, xfce4-keyboard-settings.");
  }
  // Both attempts reach the actions service, whether or not a program starts.
  EXPECT_THAT(desktop.actions.calls, ElementsAre("keyboard settings", "keyboard settings"));
}

// The reveal goes to the log file under home_ and writes no log line of its own.
TEST_F(StatusMenuTest, OpenLogFileRevealsTheLogWithoutALogLine) {
  launchWithMenu();
  std::size_t mark = logMessages().size();
  indicator->openLogFile();
  EXPECT_THAT(desktop.actions.calls,
              ElementsAre("reveal " + (home_.path() / "Library/Logs/Vexilo.log").string()));
  EXPECT_THAT(logMessagesAfter(mark), IsEmpty());
}

// The items are copies taken before the indicator is reset, so their actions outlive it; running
// them must neither store a choice nor call the actions service.
TEST_F(StatusMenuTest, AnActionChosenAfterTheIndicatorIsGoneDoesNothing) {
  launchWithMenu();
  selectLayout(1);
  platform::MenuItem ukraine = openMenu()[4].submenu[3];
  platform::MenuItem keyboard = menu().items.back();
  indicator.reset();
  choose(ukraine);
  choose(keyboard);
  EXPECT_EQ(FlagChoiceStore(defaults).countryCode("xkb:ru"), std::nullopt);
  EXPECT_THAT(desktop.actions.calls, IsEmpty());
}

}  // namespace
}  // namespace vexilo::test
