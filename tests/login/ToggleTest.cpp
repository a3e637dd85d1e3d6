/*
 * Tests `toggleLaunchAtLogin` and `openLoginItemsSettings` against the fixture's fake login
 * service and fake dialogs, reading results back from the calls the fake records, the lines
 * `logged()` returns and the alerts collected in `alerts_`. The parameterised table gives the fake
 * a status before the toggle, an optional failure and a status after the call, runs one toggle,
 * and checks the single call, the full log and at most one warning alert. The other tests cover a
 * legacy launch agent that blocks the toggle, an alert held until queued main-thread work runs,
 * the settings request, and the real `XdgLoginItemService` refusing an autostart entry it does not
 * own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "login/LaunchAtLoginToggle.h"
#include "platform/login/XdgLoginItems.h"
#include "tests/login/LoginTestSupport.h"

namespace vexilo {
namespace {

using platform::LoginItemError;

// Every error in the table carries this domain, and both the failure lines and the "error ignored"
// lines must show it verbatim in the log.
const std::string kDomain = "SMAppServiceErrorDomain";
// Title shared by every failure alert in the table and by the foreign-entry test; the approval and
// legacy alerts use titles of their own.
const std::string kFailTitle = "Не удалось изменить автозапуск";

struct ExpectedAlert {
  std::string title;
  std::string text;
};

// The outcome depends on statusAfter as well as on failure. For example, register failing with
// code 2 but ending at status 2 is logged and then ignored, while the same code ending at 0 raises
// the "Код ошибки 2." alert.
struct ToggleCase {
  const char* name;
  // Chooses the call: in the table, statuses 0, 3 and 7 register and 1 and 2 unregister.
  long statusBefore;
  std::optional<LoginItemError> failure;
  long statusAfter;
  // The name the fake records for the one call this case expects.
  const char* call;
  // The whole expected log, in order; compared by equality, so extra lines fail the case.
  std::vector<std::string> log;
  // nullopt means no alert may appear at all.
  std::optional<ExpectedAlert> alert;
};

// gtest prints parameters with this in failure messages; printing only the name keeps them short
// and gives each case a readable label.
void PrintTo(const ToggleCase& c, std::ostream* os) {
  *os << c.name;
}

class ToggleTest : public test::LoginFixture, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ToggleTest, ActsOnStateLogsAndAlerts) {
  const ToggleCase& c = GetParam();
  // The fake is configured before the toggle, which reads the status first and then decides what
  // to call.
  service_.currentStatus = c.statusBefore;
  service_.failure = c.failure;
  service_.statusAfterCall = c.statusAfter;

  toggleLaunchAtLogin(system_, dialogs_);

  // Exactly one recorded call: a toggle never retries and never calls both register and
  // unregister.
  EXPECT_EQ(service_.calls, std::vector<std::string>{c.call});
  EXPECT_EQ(logged(), c.log);
  if (!c.alert) {
    EXPECT_TRUE(alerts_.empty());
    return;
  }
  // ASSERT ends the test here, so alerts_[0] below is never read from an empty vector.
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].title, c.alert->title);
  EXPECT_EQ(alerts_[0].text, c.alert->text);
  // Every alert the toggle raises is a warning with a single OK button that also brings the
  // application forward.
  EXPECT_EQ(alerts_[0].style, platform::AlertStyle::warning);
  EXPECT_EQ(alerts_[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(alerts_[0].activateApplication);
}

// Builds the fake's error with the fixed text "refused"; `failed()` below builds the log line that
// such an error produces.
LoginItemError error(long code) {
  return LoginItemError{code, kDomain, "refused"};
}

// For example, `failed("register", 12)` gives "autostart register failed code=12
// domain=SMAppServiceErrorDomain text=refused", the first line logged when register returns
// `error(12)`.
std::string failed(const char* action, long code) {
  return std::string("autostart ") + action + " failed code=" + std::to_string(code) +
         " domain=" + kDomain + " text=refused";
}

// Statuses 3 and 7 are handled like 0 and register. A failure whose end status reaches the aim (0
// after unregister, 1 or 2 after register) is logged and then ignored. A successful register
// ending at 2 raises the approval alert. Any other failure raises a `kFailTitle` alert whose text
// is chosen by code, falling back to the bare code for unlisted ones such as 2 or -5. The lambda
// names each generated test after the case.
INSTANTIATE_TEST_SUITE_P(
    Table, ToggleTest,
    ::testing::Values(
        ToggleCase{"NotRegisteredRegisters",
                   0,
                   std::nullopt,
                   1,
                   "register",
                   {"autostart register ok state=enabled sm=enabled"},
                   std::nullopt},
        ToggleCase{"NotFoundMeansUnknownAndRegisters",
                   3,
                   std::nullopt,
                   1,
                   "register",
                   {"autostart register ok state=enabled sm=enabled"},
                   std::nullopt},
        ToggleCase{"UnknownStatusRegisters",
                   7,
                   std::nullopt,
                   7,
                   "register",
                   {"autostart register ok state=unknown sm=unknown(7)"},
                   std::nullopt},
        ToggleCase{"EnabledUnregisters",
                   1,
                   std::nullopt,
                   0,
                   "unregister",
                   {"autostart unregister ok state=notRegistered sm=notRegistered"},
                   std::nullopt},
        ToggleCase{"RequiresApprovalUnregisters",
                   2,
                   std::nullopt,
                   0,
                   "unregister",
                   {"autostart unregister ok state=notRegistered sm=notRegistered"},
                   std::nullopt},
        ToggleCase{"RegisteredButAwaitingApproval",
                   0,
                   std::nullopt,
                   2,
                   "register",
                   {"autostart register ok state=requiresApproval sm=requiresApproval"},
                   ExpectedAlert{"Нужно подтверждение",
                                 "Регистрация выполнена, но запись автозапуска выключена. "
                                 "Включите Vexilo в настройках автозапуска рабочего стола."}},
        ToggleCase{"UnregisterFailsButEndsNotRegistered",
                   1,
                   error(6),
                   0,
                   "unregister",
                   {failed("unregister", 6),
                    "autostart unregister error ignored: desired state reached "
                    "state=notRegistered code=6 domain=SMAppServiceErrorDomain"},
                   std::nullopt},
        ToggleCase{"RegisterFailsButEndsEnabled",
                   0,
                   error(12),
                   1,
                   "register",
                   {failed("register", 12),
                    "autostart register error ignored: desired state reached state=enabled "
                    "code=12 domain=SMAppServiceErrorDomain"},
                   std::nullopt},
        ToggleCase{"RegisterFailsButAwaitsApproval",
                   3,
                   error(2),
                   2,
                   "register",
                   {failed("register", 2),
                    "autostart register error ignored: desired state reached "
                    "state=requiresApproval code=2 domain=SMAppServiceErrorDomain"},
                   std::nullopt},
        ToggleCase{"RegisterDeniedByUser",
                   0,
                   error(11),
                   0,
                   "register",
                   {failed("register", 11)},
                   ExpectedAlert{kFailTitle,
                                 "Запись автозапуска выключена в настройках рабочего стола "
                                 "(kSMErrorLaunchDeniedByUser). Включите приложение в "
                                 "настройках автозапуска."}},
        ToggleCase{"RegisterInternalFailure",
                   0,
                   error(2),
                   0,
                   "register",
                   {failed("register", 2)},
                   ExpectedAlert{kFailTitle, "Код ошибки 2."}},
        ToggleCase{"RegisterInvalidSignature",
                   0,
                   error(3),
                   0,
                   "register",
                   {failed("register", 3)},
                   ExpectedAlert{kFailTitle,
                                 "Система не приняла подпись приложения "
                                 "(kSMErrorInvalidSignature). Для SMAppService нужен корректно "
                                 "подписанный .app; ad-hoc подпись может не подойти."}},
        ToggleCase{"RegisterServiceUnavailable",
                   3,
                   error(7),
                   3,
                   "register",
                   {failed("register", 7)},
                   ExpectedAlert{kFailTitle,
                                 "Папка автозапуска недоступна или запись в ней не "
                                 "принадлежит Vexilo (kSMErrorServiceUnavailable)."}},
        ToggleCase{"RegisterPlistNotFound",
                   3,
                   error(8),
                   3,
                   "register",
                   {failed("register", 8)},
                   ExpectedAlert{kFailTitle,
                                 "Записи автозапуска не на что указать: программа запущена не "
                                 "из бандла .app (kSMErrorJobPlistNotFound)."}},
        // Still awaiting approval is not "off": the unregistration did not reach its aim.
        ToggleCase{"UnregisterFailsStillAwaitingApproval",
                   2,
                   error(7),
                   2,
                   "unregister",
                   {failed("unregister", 7)},
                   ExpectedAlert{kFailTitle,
                                 "Папка автозапуска недоступна или запись в ней не "
                                 "принадлежит Vexilo (kSMErrorServiceUnavailable)."}},
        ToggleCase{"UnregisterFailsWithUnlistedCode",
                   1,
                   error(-5),
                   1,
                   "unregister",
                   {failed("unregister", -5)},
                   ExpectedAlert{kFailTitle, "Код ошибки -5."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Non-parameterised tests on the same fixture, each setting up its own situation.
class ToggleActionTest : public test::LoginFixture {};

TEST_F(ToggleActionTest, LegacyAgentRefusesWithoutCallingTheService) {
  // With the legacy plist in place, every status below must be refused the same way.
  writeLegacyPlist();
  for (long status : {0L, 1L, 2L, 3L, 7L}) {
    SCOPED_TRACE(status);
    service_.currentStatus = status;
    // Alerts are cleared for each status but the log is not, so only the last log line is checked.
    alerts_.clear();
    toggleLaunchAtLogin(system_, dialogs_);
    // The expected texts are built from the snapshot taken after the toggle, so the log and the
    // alert must agree with what the snapshot reports as the state and the user detail.
    LaunchAtLoginSnapshot snapshot = launchAtLoginSnapshot(system_);
    std::vector<std::string> log = logged();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(),
              "autostart toggle refused state=" + std::string(stateName(snapshot.state)) +
                  " legacy=" + legacyPlist().string());
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, "Автозапуск не изменён");
    EXPECT_EQ(alerts_[0].text,
              "Обнаружен старый LaunchAgent. " + snapshot.userDetail +
                  "\n\nМиграция на запись автозапуска выполняется отдельно, вручную.");
    // The user's words: the other system's service is not named.
    EXPECT_EQ(alerts_[0].text.find("SMAppService"), std::string::npos) << alerts_[0].text;
  }
  // Across all five toggles, the service was never asked to register or unregister.
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(ToggleActionTest, AlertAppearsOnlyWhenTheMainThreadGetsToIt) {
  // With holdLater set, the dialogs queue the alert's closure in held instead of showing it at
  // once.
  dialogs_.holdLater = true;
  std::vector<std::function<void()>>& queued = dialogs_.held;
  // A successful register ending in requires-approval is the outcome that raises the approval
  // alert.
  service_.statusAfterCall = platform::loginItemRequiresApproval;

  toggleLaunchAtLogin(system_, dialogs_);
  EXPECT_TRUE(alerts_.empty());
  ASSERT_EQ(queued.size(), 1u);
  // Running the queued closure, as the main thread would, is what finally shows the alert.
  queued[0]();
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].title, "Нужно подтверждение");
}

TEST_F(ToggleActionTest, OpenLoginItemsSettingsAsksTheServiceThenLogs) {
  // One request to the service, then one log line naming it.
  openLoginItemsSettings(system_);
  EXPECT_EQ(service_.calls, std::vector<std::string>{"openSettings"});
  EXPECT_EQ(logged(), std::vector<std::string>{"open login items settings (SMAppService)"});
}

// The menu over the real autostart folder: an entry the user made, or a link,
// holds the place; choosing the entry says so and leaves it as it was.
TEST_F(ToggleActionTest, AnEntryThatIsNotOursIsRefusedWithAnAlert) {
  namespace fs = std::filesystem;
  // A real XDG service over home_/.config/autostart; the search path finds no program, and no
  // executable is needed because the service only reads and compares entry text.
  platform::XdgLoginEnvironment environment;
  environment.bundleIdentifier = "com.example.vexilo";
  environment.isAppBundle = true;
  environment.executablePath = home_ / "Vexilo.app/Contents/MacOS/Vexilo";
  environment.autostartDirectory = home_ / ".config/autostart";
  environment.searchPath = "/nonexistent";
  platform::XdgLoginItemService autostart(environment);
  // The toggle is given this system instead of the fixture's fake service, while dialogs_ and
  // `logged()` still collect its alerts and log lines.
  LoginSystem system{autostart, "com.example.vexilo", home_.path()};
  const fs::path entry = environment.autostartDirectory / "com.example.vexilo.desktop";
  const fs::path linked = home_ / "dotfiles/vexilo.desktop";
  fs::create_directories(entry.parent_path());
  fs::create_directories(linked.parent_path());
  // The foreign entry starts another program, so its Exec differs from ours.
  const std::string foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/notes\n";
  // The link target holds exactly the text our own entry would have, so the link case is refused
  // for being a link and not for its content.
  std::ofstream(linked) << *platform::autostartEntryText(environment.executablePath);

  struct Occupant {
    const char* name;
    std::function<void()> put;
    std::string reason;
  };
  // Each occupant puts something on the entry's path and gives the reason the service is expected
  // to report.
  const std::vector<Occupant> occupants{
      {"foreign entry", [&] { std::ofstream(entry) << foreign; },
       "The autostart entry does not start this program"},
      {"link to an entry like ours", [&] { fs::create_symlink(linked, entry); },
       "The autostart entry is a symbolic link"},
  };
  for (const auto& occupant : occupants) {
    SCOPED_TRACE(occupant.name);
    // Removes the previous occupant, a link itself rather than its target, so each case starts
    // from an empty path.
    fs::remove(entry);
    occupant.put();
    // Kind and bytes are recorded before the toggle; after it they must be unchanged, showing
    // nothing was replaced or removed.
    const bool wasLink = fs::is_symlink(entry);
    const std::string bytes = test::readFile(entry);
    alerts_.clear();
    toggleLaunchAtLogin(system, dialogs_);
    EXPECT_EQ(fs::is_symlink(entry), wasLink);
    EXPECT_EQ(test::readFile(entry), bytes);

    // The service's own reason becomes the log text, reported as code 7, which maps to the
    // service-unavailable alert.
    const std::string text = occupant.reason + ", so it is not replaced or removed.";
    std::vector<std::string> log = logged();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(),
              "autostart register failed code=7 domain=SMAppServiceErrorDomain text=" + text);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, kFailTitle);
    EXPECT_EQ(alerts_[0].text,
              "Папка автозапуска недоступна или запись в ней не принадлежит Vexilo "
              "(kSMErrorServiceUnavailable).");
  }
  // The last occupant, the link, is still in place and still points at the same file.
  EXPECT_EQ(fs::read_symlink(entry), linked);
}


}  // namespace
}  // namespace vexilo
