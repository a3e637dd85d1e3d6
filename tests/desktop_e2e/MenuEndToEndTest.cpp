// The status menu as a user works it: Xvfb with trayer as the tray host and
// two layouts, the menu opened by clicking the tray icon and worked with the
// keyboard (XTEST), its entries found by name as a screen reader finds them,
// the results read from the defaults, the autostart folder, the tray's
// pixels and the log. The update entry runs against the loopback HTTPS feed
// with a bundle built with test settings.

// The test framework first: Xlib's macros would break its headers.
#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/Background.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/MenuWatch.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateTestBundle.h"
#include "tests/support/XInput.h"
#include "tests/support/XSession.h"
#include "tests/desktop_e2e/TrayMenuSession.h"
#include "vexilo/BuildSettings.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
constexpr const char* kGdbus = "/usr/bin/gdbus";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";
constexpr const char* kFlagUA = "\U0001F1FA\U0001F1E6";
constexpr const char* kFlagChoice = "Флаг для этой раскладки";
constexpr const char* kCheckForUpdates = "Проверить обновления";
constexpr const char* kLaunchAtLogin = "Запускать при входе";

using MenuEndToEnd = TrayMenuSession;

TEST_F(MenuEndToEnd, ChoosingUkraineForRussianAndLaunchAtLogin) {
  auto indicator = startIndicator(kBundle);
  session_->lockGroup(1);
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  ASSERT_TRUE(waitUntil([&] { return tray().countWhere(red) > 10; }, std::chrono::seconds(5)));

  openMenu();
  screenshot("menu.png");
  ASSERT_TRUE(menu_->openSubmenu(kFlagChoice));
  auto choices = a11y_->current();
  ASSERT_TRUE(choices);
  const MenuEntry* russia = choices->entry(std::string(kFlagRU) + "  Россия");
  ASSERT_NE(russia, nullptr);
  EXPECT_TRUE(russia->checked);
  ASSERT_TRUE(menu_->choose(std::string(kFlagUA) + "  Украина"));
  ASSERT_TRUE(waitForLog(home_.path(), "flag country UA source=xkb:ru")) << log();
  EXPECT_EQ(count(log(), std::string("flag ") + kFlagUA + " source=xkb:ru"), 1u) << log();
  auto stored = defaults().object("FlagCountryByInputSource");
  ASSERT_TRUE(stored && stored->dictionary());
  auto choice = stored->dictionary()->find("xkb:ru");
  ASSERT_NE(choice, stored->dictionary()->end());
  ASSERT_TRUE(choice->second.string());
  EXPECT_EQ(*choice->second.string(), "UA");
  // Blue over yellow, and no red any more.
  ASSERT_TRUE(waitUntil([&] { return tray().countWhere(gold) > 10; }, std::chrono::seconds(5)));
  EXPECT_GT(tray().countWhere(blue), 10);
  EXPECT_EQ(tray().countWhere(red), 0);

  openMenu();
  ASSERT_TRUE(menu_->choose(kLaunchAtLogin));
  ASSERT_TRUE(waitForLog(home_.path(), "autostart register ok state=enabled sm=enabled")) << log();
  EXPECT_TRUE(fs::exists(home_ / ".config/autostart" /
                         (std::string(build::applicationBundleID) + ".desktop")));
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

// Other programs reach the actions by name on the session bus, as a
// launcher does for a desktop entry's actions; a second start opens the
// running one's menu and ends.
TEST_F(MenuEndToEnd, ActionsByNameOnTheSessionBusAndASecondStartOpensTheMenu) {
  if (!fs::exists(kGdbus)) {
    GTEST_SKIP() << "gdbus is missing (scripts/install-deps.sh installs it)";
  }
  // The desktop's opener, recording what it is given; the private bus has no
  // file manager service, so the log's folder goes to it.
  const fs::path bin = home_ / "bin";
  const fs::path opened = home_ / "opened.txt";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string()
                                  << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  auto indicator = startIndicator(kBundle, {{"PATH", bin.string() + ":/usr/bin:/bin"}});

  const std::string name = build::applicationBundleID;
  std::string path = "/" + name;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  auto gdbus = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kGdbus);
    return runProcess(arguments, environment());
  };
  auto activateAction = [&](const std::string& action) {
    return gdbus({"call", "--session", "--dest", name, "--object-path", path, "--method",
                  "org.freedesktop.Application.ActivateAction", action, "[]", "{}"});
  };
  ASSERT_TRUE(waitUntil(
      [&] {
        return gdbus({"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                      name})
                   .out.find("true") != std::string::npos;
      },
      std::chrono::seconds(15)))
      << log();

  // A second start: the first one's menu opens where a click would open it.
  ASSERT_TRUE(waitUntil([&] { return !a11y_->current(); }, std::chrono::seconds(10)));
  ProcessResult second = runProcess({(kBundle / "Contents/MacOS/Vexilo").string()}, environment());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(count(log(), "instance guard: pid="), 1u) << log();
  ASSERT_TRUE(menu_->waitForMenuWith(kKeyboardSettings));
  ASSERT_TRUE(menu_->closeAll());

  ProcessResult check = activateAction("checkIndicator");
  EXPECT_EQ(check.status, 0) << check.err;
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT menu-check ok")) << log();

  ProcessResult reveal = activateAction("openLogFile");
  EXPECT_EQ(reveal.status, 0) << reveal.err;
  ASSERT_TRUE(waitUntil([&] { return fs::exists(opened); }, std::chrono::seconds(15))) << log();
  EXPECT_EQ(readFile(opened), (home_ / "Library/Logs").string() + "\n");

  // Names it does not offer, and a parameter the action does not take, are
  // refused with the bus's error; the program goes on answering.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"noSuchAction", "[]", "{}"},
        std::vector<std::string>{"updateNow", "[]", "{}"},
        std::vector<std::string>{"openLogFile", "[<1>]", "{}"}}) {
    std::vector<std::string> arguments{"call", "--session", "--dest", name, "--object-path", path,
                                       "--method", "org.freedesktop.Application.ActivateAction"};
    arguments.insert(arguments.end(), refused.begin(), refused.end());
    ProcessResult answer = gdbus(arguments);
    EXPECT_NE(answer.status, 0) << refused[0];
    EXPECT_NE(answer.err.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos)
        << answer.err;
  }
  EXPECT_TRUE(indicator->running());
  EXPECT_EQ(activateAction("checkIndicator").status, 0);
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT menu-check ok", 2)) << log();
  EXPECT_EQ(readFile(opened), (home_ / "Library/Logs").string() + "\n");
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

// An entry the user made holds the autostart entry's place: choosing the menu
// entry leaves it as it is, and an alert says that nothing changed.
TEST_F(MenuEndToEnd, LaunchAtLoginLeavesAnEntryTheUserMadeAndSaysSo) {
  const fs::path entry =
      home_ / ".config/autostart" / (std::string(build::applicationBundleID) + ".desktop");
  fs::create_directories(entry.parent_path());
  const std::string own =
      "[Desktop Entry]\nType=Application\nName=Vexilo (mine)\nExec=/opt/vexilo/start.sh\n";
  std::ofstream(entry) << own;
  auto indicator = startIndicator(kBundle);

  openMenu();
  ASSERT_TRUE(menu_->choose(kLaunchAtLogin));
  ASSERT_TRUE(waitForLog(home_.path(),
                         "autostart register failed code=7 domain=SMAppServiceErrorDomain "
                         "text=The autostart entry does not start this program, so it is not "
                         "replaced or removed."))
      << log();
  ASSERT_TRUE(waitUntil([&] { return windowShown("Не удалось изменить автозапуск"); },
                        std::chrono::seconds(10)));
  EXPECT_FALSE(fs::is_symlink(entry));
  EXPECT_EQ(readFile(entry), own);
  closeWindowWith("Не удалось изменить автозапуск", XK_Return);
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

// A variant the rules do not list, in a Russian session, where its name is
// a translation: its layout's countries are offered, and the choice is the
// variant's own.
TEST_F(MenuEndToEnd, AnUnlistedVariantInARussianSessionHasItsFlagChoice) {
  ASSERT_EQ(session_->setLayouts({"us,ru", "-variant", ",winkeys"}).status, 0);
  auto indicator = startIndicator(
      kBundle,
      {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", kUnset}, {"LC_MESSAGES", kUnset}, {"LANGUAGE", kUnset}});
  session_->lockGroup(1);
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagRU + " source=xkb:ru(winkeys)"))
      << log();

  openMenu();
  ASSERT_TRUE(menu_->openSubmenu(kFlagChoice));
  auto choices = a11y_->current();
  ASSERT_TRUE(choices);
  const MenuEntry* russia = choices->entry(std::string(kFlagRU) + "  Россия");
  ASSERT_NE(russia, nullptr);
  EXPECT_TRUE(russia->checked);
  ASSERT_TRUE(menu_->choose(std::string(kFlagUA) + "  Украина"));
  ASSERT_TRUE(waitForLog(home_.path(), "flag country UA source=xkb:ru(winkeys)")) << log();
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagUA + " source=xkb:ru(winkeys)"))
      << log();
  auto stored = defaults().object("FlagCountryByInputSource");
  ASSERT_TRUE(stored && stored->dictionary());
  EXPECT_EQ(stored->dictionary()->size(), 1u);
  auto choice = stored->dictionary()->find("xkb:ru(winkeys)");
  ASSERT_NE(choice, stored->dictionary()->end());
  ASSERT_TRUE(choice->second.string());
  EXPECT_EQ(*choice->second.string(), "UA");
  ASSERT_TRUE(waitUntil([&] { return tray().countWhere(gold) > 10; }, std::chrono::seconds(5)));
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

// Another client changes the layout while the user is in the menu: the
// header follows, and the entry the user has highlighted stays highlighted
// and is the one Return chooses.
TEST_F(MenuEndToEnd, AGroupChangeWhileTheMenuIsOpenKeepsTheHighlightedEntry) {
  auto indicator = startIndicator(kBundle);
  openMenu();
  ASSERT_TRUE(menu_->highlight(kLaunchAtLogin));
  std::string menu = a11y_->current()->id;

  session_->lockGroup(1);
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  ASSERT_TRUE(waitUntil(
      [&] {
        auto view = a11y_->menu(menu);
        return view && !view->entries.empty() && view->entries[0].name.rfind(kFlagRU, 0) == 0;
      },
      std::chrono::seconds(15)))
      << a11y_->output();
  auto view = a11y_->menu(menu);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->showing);
  EXPECT_EQ(view->highlighted(), kLaunchAtLogin);

  ASSERT_TRUE(menu_->pressAndWaitForClose(XK_Return));
  ASSERT_TRUE(waitForLog(home_.path(), "autostart register ok state=enabled sm=enabled")) << log();
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

using UpdateMenuEndToEnd = UpdateTrayMenuSession;

TEST_F(UpdateMenuEndToEnd, CheckFromTheMenuThenTheOfferAndTheDot) {
  offer("same.json", build::version, build::buildNumber);
  auto indicator = startIndicator(bundle_);
  int clean = tray().countWhere(orange);

  openMenu();
  ASSERT_TRUE(menu_->choose(kCheckForUpdates));
  ASSERT_TRUE(waitForLog(home_.path(), "INFO window title=\"Обновлений нет\"")) << log();
  ASSERT_TRUE(waitUntil([&] { return windowShown("Обновлений нет"); }, std::chrono::seconds(5)));
  closeWindowWith("Обновлений нет", XK_Return);

  offer("new.json", "2.8.0", build::buildNumber + 1);
  openMenu();
  ASSERT_TRUE(menu_->choose(kCheckForUpdates));
  ASSERT_TRUE(waitForLog(home_.path(),
                         "update available: 2.8.0 build " + std::to_string(build::buildNumber + 1)))
      << log();
  ASSERT_TRUE(
      waitUntil([&] { return windowShown("Вышла новая версия 2.8.0"); }, std::chrono::seconds(10)));
  screenshot("offer.png");
  closeWindowWith("Вышла новая версия 2.8.0", XK_Escape);

  // The dot, in its orange, pulsing on the flag.
  EXPECT_TRUE(
      waitUntil([&] { return tray().countWhere(orange) > clean + 2; }, std::chrono::seconds(5)))
      << tray().countWhere(orange);

  // The entry now offers the release it knows, without asking the server.
  int connections = feed_.connections();
  openMenu();
  screenshot("menu-update.png");
  ASSERT_TRUE(menu_->choose("Доступно обновление 2.8.0"));
  ASSERT_TRUE(
      waitUntil([&] { return windowShown("Вышла новая версия 2.8.0"); }, std::chrono::seconds(10)));
  EXPECT_EQ(feed_.connections(), connections);
  closeWindowWith("Вышла новая версия 2.8.0", XK_Escape);
  EXPECT_EQ(indicator->stop(), 0) << readFile(home_ / "vexilo.out");
}

}  // namespace
}  // namespace vexilo::test
