// The status menu: made afresh each time it is about to open, and while it is
// open whenever what it shows changes, from the current layout, its stored
// flag choice, the update state and the launch-at-login state. There is no
// quit item: the indicator ends with the session (or SIGTERM).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "indicator/FlagIndicator.h"
#include "core/Log.h"
#include "core/ProgramValues.h"
#include "flags/FlagCatalog.h"
#include "flags/FlagChoiceStore.h"
#include "flags/LayoutRecognition.h"
#include "input/InputSourceServices.h"
#include "login/LaunchAtLogin.h"
#include "login/LaunchAtLoginToggle.h"
#include "platform/TextEncoding.h"

namespace vexilo {

namespace {

using platform::MenuItem;
using platform::MenuItemState;

constexpr const char* hotKeyLine = "Переключение: Super+Space";
constexpr const char* flagChoiceTitle = "Флаг для этой раскладки";
constexpr const char* automaticFlagTitle = "Как в системе";
constexpr const char* keyboardSettingsTitle = "Открыть настройки клавиатуры";
constexpr const char* keyboardSettingsMissingTitle = "Настройки клавиатуры не найдены";
constexpr const char* loginItemsSettingsTitle = "Открыть настройки автозапуска";
constexpr const char* perWindowLayoutsTitle = "Раскладка для каждого окна";
constexpr const char* perWindowUnsupportedToolTip =
    "Этот рабочий стол не сообщает программам, какое окно активно.";

MenuItem disabledItem(std::string title) {
  MenuItem item;
  item.title = std::move(title);
  item.enabled = false;
  return item;
}

struct LoginItemRow {
  LaunchAtLoginState state;
  const char* title;
  MenuItemState itemState;
  bool enabled;  // enabled items toggle; the others have no action
  bool settingsItem;
};

// One row per state, in the order the states are declared.
constexpr LoginItemRow kLoginItemRows[] = {
    {LaunchAtLoginState::legacyAgent, "Запускать при входе: старый автозапуск (LaunchAgent)",
     MenuItemState::on, false, false},
    {LaunchAtLoginState::legacyConflict, "Запускать при входе: конфликт (LaunchAgent + автозапуск)",
     MenuItemState::mixed, false, false},
    {LaunchAtLoginState::enabled, "Запускать при входе", MenuItemState::on, true, false},
    {LaunchAtLoginState::requiresApproval, "Запускать при входе (нужно подтверждение)",
     MenuItemState::on, true, true},
    {LaunchAtLoginState::notRegistered, "Запускать при входе", MenuItemState::off, true, false},
    {LaunchAtLoginState::unknown, "Запускать при входе (статус недоступен)", MenuItemState::mixed,
     true, false},
};

const LoginItemRow& loginItemRow(LaunchAtLoginState state) {
  for (const auto& row : kLoginItemRows) {
    if (row.state == state) {
      return row;
    }
  }
  return kLoginItemRows[std::size(kLoginItemRows) - 1];
}

}  // namespace

void FlagIndicator::menuNeedsUpdate(platform::Menu& menu) {
  populate(menu);
}

void FlagIndicator::statusMenuContentChanged() {
  if (statusMenu_) {
    populate(*statusMenu_);
  }
}

void FlagIndicator::populate(platform::Menu& menu) {
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  // Every action holds the indicator weakly: a menu entry may be chosen
  // after the indicator has gone.
  auto action = [weak](void (FlagIndicator::*method)()) {
    return [weak, method](const MenuItem&) {
      if (auto self = weak.lock()) {
        ((*self).*method)();
      }
    };
  };
  FlagChoiceStore store(defaults_);
  platform::InputSources& sources = desktop_.inputSources();

  std::vector<MenuItem> entries;
  auto headerSource = currentInputSource(sources);
  std::string headerID = sourceID(headerSource).value_or("?");
  std::string headerName = sourceName(headerSource).value_or("?");
  entries.push_back(disabledItem(store.emoji(headerID, headerName) + "  " + headerName));
  entries.push_back(MenuItem::separator());

  entries.push_back(disabledItem(hotKeyError.value_or(hotKeyLine)));
  entries.push_back(MenuItem::separator());

  // Read again: the layout may have changed since the header was made.
  auto source = currentInputSource(sources);
  std::string id = sourceID(source).value_or("");
  std::optional<std::string> name = sourceName(source);
  if (auto language = FlagCatalog::languageForSource(id, name)) {
    std::optional<std::string> stored = store.countryCode(id);
    // Nothing stored: the mark goes to the flag the layout shows when the
    // layout registry decided its country, else to the language's first.
    std::optional<FlagCountry> decided = registryCountry(id);
    std::string chosen = stored.value_or(decided ? decided->code : language->defaultCountry().code);
    MenuItem choice;
    choice.title = flagChoiceTitle;
    for (const FlagCountry& country : language->countries) {
      MenuItem item;
      item.title = country.emoji() + "  " + country.title;
      item.representedObject = {id, country.code};
      item.state = country.code == chosen ? MenuItemState::on : MenuItemState::off;
      item.action = [weak](const MenuItem& chosenItem) {
        if (auto self = weak.lock()) {
          self->chooseFlagCountry(chosenItem);
        }
      };
      choice.submenu.push_back(std::move(item));
    }
    if (stored) {
      choice.submenu.push_back(MenuItem::separator());
      MenuItem automatic;
      automatic.title = automaticFlagTitle;
      automatic.representedObject = {id, ""};
      automatic.action = choice.submenu.front().action;
      choice.submenu.push_back(std::move(automatic));
    }
    entries.push_back(std::move(choice));
    entries.push_back(MenuItem::separator());
  }

  for (MenuItem& item : updateMenuItems()) {
    entries.push_back(std::move(item));
  }
  entries.push_back(MenuItem::separator());

  LaunchAtLoginSnapshot snapshot = launchAtLoginSnapshot(loginSystem_);
  const LoginItemRow& row = loginItemRow(snapshot.state);
  MenuItem login;
  login.title = row.title;
  login.toolTip = snapshot.userDetail;
  login.state = row.itemState;
  login.enabled = row.enabled;
  // Only a toggle that switches shows its empty box while off.
  login.isToggle = row.enabled;
  if (row.enabled) {
    login.action = action(&FlagIndicator::toggleLaunchAtLogin);
  }
  entries.push_back(std::move(login));
  if (row.settingsItem) {
    MenuItem settings;
    settings.title = loginItemsSettingsTitle;
    settings.action = action(&FlagIndicator::openLoginItemsSettings);
    entries.push_back(std::move(settings));
  }
  entries.push_back(MenuItem::separator());

  // How the keyboard behaves, and where the desktop sets it.
  entries.push_back(perWindowLayoutsItem());
  MenuItem keyboard;
  keyboard.title = keyboardSettingsTitle;
  keyboard.action = action(&FlagIndicator::openKeyboardSettings);
  entries.push_back(std::move(keyboard));
  menu.setItems(std::move(entries));
}

MenuItem FlagIndicator::perWindowLayoutsItem() {
  platform::WindowFocus& focus = desktop_.windowFocus();
  MenuItem item;
  item.title = perWindowLayoutsTitle;
  // The desktop keeps layouts per window itself: its own state, changed
  // where it is kept.
  if (auto desktopOwned = focus.desktopPerWindowLayouts()) {
    item.state = desktopOwned->on ? MenuItemState::on : MenuItemState::off;
    item.enabled = false;
    item.toolTip = "Раскладку для каждого окна здесь помнит сам рабочий стол: это задаётся в " +
                   desktopOwned->settingPlace + ".";
    return item;
  }
  if (!focus.followsFocus()) {
    item.enabled = false;
    item.toolTip = perWindowUnsupportedToolTip;
    return item;
  }
  item.isToggle = true;
  item.state = windowLayouts_.enabled() ? MenuItemState::on : MenuItemState::off;
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  item.action = [weak](const MenuItem&) {
    if (auto self = weak.lock()) {
      self->togglePerWindowLayouts();
    }
  };
  return item;
}

void FlagIndicator::togglePerWindowLayouts() {
  bool on = !windowLayouts_.enabled();
  defaults_.set(perWindowLayoutKey, on);
  windowLayouts_.setEnabled(on);
  logLine(std::string("layout per window ") + (on ? "on" : "off"));
  statusMenuContentChanged();
}

void FlagIndicator::chooseFlagCountry(const MenuItem& item) {
  const std::vector<std::string>& value = item.representedObject;
  if (value.size() != 2) {
    return;
  }
  const std::string& identifier = value[0];
  std::optional<std::string> code;
  if (!value[1].empty()) {
    code = value[1];
  }
  FlagChoiceStore(defaults_).setCountry(code, identifier);
  // Forget what is shown, so that the new choice is drawn even though the
  // layout is the same.
  lastSourceID.reset();
  lastFlag = "";
  refresh(true);
  logLine("flag country " + code.value_or("auto") + " source=" + platform::printable(identifier));
}

void FlagIndicator::openKeyboardSettings() {
  platform::DesktopActions& actions = desktop_.desktopActions();
  if (actions.openKeyboardSettings()) {
    logLine("open keyboard settings (read-only)");
    return;
  }
  // Nothing opened: the user hears so, and what to look for.
  std::string lookedFor;
  for (const std::string& program : actions.keyboardSettingsPrograms()) {
    lookedFor += (lookedFor.empty() ? "" : ", ") + program;
  }
  logLine("open keyboard settings failed: no settings program started looked-for=" + lookedFor);
  showInfoWindow(keyboardSettingsMissingTitle,
                 "Не удалось запустить программу настроек клавиатуры рабочего стола. Искал: " +
                     lookedFor + ".");
}

void FlagIndicator::openLogFile() {
  desktop_.desktopActions().activateFileViewerSelecting(logFilePath_);
}

void FlagIndicator::toggleLaunchAtLogin() {
  vexilo::toggleLaunchAtLogin(loginSystem_, desktop_.alerts());
  statusMenuContentChanged();
}

void FlagIndicator::openLoginItemsSettings() {
  vexilo::openLoginItemsSettings(loginSystem_);
}

}  // namespace vexilo
