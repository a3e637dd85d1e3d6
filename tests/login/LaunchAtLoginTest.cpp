/*
 * Checks how the login code condenses the login item service's status and a legacy LaunchAgent
 * file into one snapshot: each table row sets up the home folder and the recording service from
 * the fixture, takes a snapshot and compares its state, status texts, legacy path and both detail
 * texts. Two short tests then check the legacy file's path on its own and the log line built from
 * a snapshot.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "login/LaunchAtLogin.h"
#include "tests/login/LoginTestSupport.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
using State = LaunchAtLoginState;

// {path} in this text is put back by the test's fill step with the legacy file's full path before
// comparing.
constexpr const char* kLegacyAgentDetail =
    "Автозапуск выполняет старый LaunchAgent: {path}. SMAppService не задействован; приложение "
    "его не меняет.";
constexpr const char* kConflictDetail =
    "Одновременно активны старый LaunchAgent и SMAppService — при входе возможны два процесса. "
    "Нужна ручная миграция.";
constexpr const char* kNotRegisteredDetail = "Автозапуск выключен (SMAppService: notRegistered).";
constexpr const char* kEnabledDetail = "Зарегистрировано через SMAppService.mainApp.";
constexpr const char* kRequiresApprovalDetail =
    "Регистрация выполнена, но система ждёт подтверждения в «Системные настройки» → «Объекты "
    "входа».";
// The text the snapshot reports when the service answers status 3, and also when there is no
// identifier at all.
constexpr const char* kNotFoundDetail =
    "SMAppService не нашёл приложение (notFound). Для login item нужен .app в стабильном месте "
    "(/Applications) и корректная подпись; staging-копия вне /Applications даёт notFound.";

// What the user reads: the autostart entry by its path ({entry}) instead of
// the other system's service.
constexpr const char* kLegacyAgentUserDetail =
    "Автозапуск выполняет старый LaunchAgent: {path}. Запись автозапуска {entry} не задействована; "
    "приложение его не меняет.";
// {entry} is replaced with the autostart entry's path that the test hands the service.
constexpr const char* kConflictUserDetail =
    "Одновременно активны старый LaunchAgent и запись автозапуска {entry} — при входе возможны два "
    "процесса. Нужна ручная миграция.";
constexpr const char* kNotRegisteredUserDetail = "Автозапуск выключен ({entry}: notRegistered).";
constexpr const char* kEnabledUserDetail = "Зарегистрировано через {entry}.";
constexpr const char* kRequiresApprovalUserDetail =
    "Регистрация выполнена, но запись автозапуска {entry} выключена в настройках автозапуска "
    "рабочего стола.";
constexpr const char* kNotFoundUserDetail =
    "Записи автозапуска не на что указать (notFound): программа запущена не из бандла .app с "
    "идентификатором.";

// none writes no file; present writes one; deleted writes it and then removes it, so the
// LaunchAgents folder exists but the file does not.
enum class Legacy { none, present, deleted };

// One row of the table; status and legacyStatus are the raw numbers the recording service answers,
// and the expected texts are compared after their placeholders are filled.
struct SnapshotCase {
  const char* name;
  std::optional<std::string> bundleIdentifier;
  Legacy legacy;
  // Values 0 to 3 have names in the table; any other number, such as 7 or -1, is expected as
  // unknown(n).
  long status;
  long legacyStatus;
  State state;
  const char* serviceStatusText;
  const char* legacyStatusText;
  const char* detail;  // {path} stands for the legacy file's path
  const char* userDetail;  // {entry} for the autostart entry's path
};

// Lets gtest name a failing row by its name instead of printing the struct's bytes.
void PrintTo(const SnapshotCase& c, std::ostream* os) {
  *os << c.name;
}

class SnapshotTest : public test::LoginFixture,
                     public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SnapshotTest, CondensesServiceAndLegacyFile) {
  const SnapshotCase& c = GetParam();
  std::string id = c.bundleIdentifier.value_or("");
  // With an empty identifier this names ~/Library/LaunchAgents/.plist, which the EmptyIdentifier
  // row relies on.
  fs::path legacy = home_.path() / "Library/LaunchAgents" / (id + ".plist");
  if (c.legacy != Legacy::none) {
    fs::create_directories(legacy.parent_path());
    std::ofstream(legacy) << "<plist version=\"1.0\"><dict/></plist>\n";
  }
  if (c.legacy == Legacy::deleted) {
    fs::remove(legacy);
  }
  service_.currentStatus = c.status;
  service_.legacyStatus = c.legacyStatus;
  // The service reports this path as its entry, and it is what {entry} stands for in the expected
  // user detail.
  fs::path entry = home_.path() / ".config/autostart" / (id + ".desktop");
  service_.entry = entry;
  LoginSystem system{service_, c.bundleIdentifier, home_.path()};

  LaunchAtLoginSnapshot snapshot = launchAtLoginSnapshot(system);

  // A legacy file counts only when it exists under a non-empty identifier; for the deleted and
  // EmptyIdentifier rows the expected path is nullopt and the legacy status is "absent".
  bool legacyCounts = c.legacy == Legacy::present && !id.empty();
  // Replaces only the first occurrence of each placeholder; for example, kLegacyAgentDetail
  // becomes the text with <home>/Library/LaunchAgents/com.example.vexilo.plist in place of {path}.
  auto fill = [&](std::string text) {
    for (auto [name, value] : {std::pair<std::string, std::string>{"{path}", legacy.string()},
                               {"{entry}", entry.string()}}) {
      if (auto at = text.find(name); at != std::string::npos) {
        text.replace(at, name.size(), value);
      }
    }
    return text;
  };
  std::string detail = fill(c.detail);
  // States are compared through stateName so that a failure prints readable names.
  EXPECT_EQ(stateName(snapshot.state), stateName(c.state));
  EXPECT_EQ(snapshot.serviceStatusText, c.serviceStatusText);
  EXPECT_EQ(snapshot.legacyPlistPath,
            legacyCounts ? std::optional<std::string>(legacy.string()) : std::nullopt);
  EXPECT_EQ(snapshot.legacyStatusText, c.legacyStatusText);
  EXPECT_EQ(snapshot.detail, detail);
  EXPECT_EQ(snapshot.userDetail, fill(c.userDetail));
  // The legacy agent's status is asked only about a file that exists.
  EXPECT_EQ(service_.legacyQueries,
            legacyCounts ? std::vector<fs::path>{legacy} : std::vector<fs::path>{});
  // Reading the state never changes it.
  EXPECT_TRUE(service_.calls.empty());
}

const std::string kId = "com.example.vexilo";

// Each row's name becomes the test's suffix through the lambda; for example, LegacyAndEnabled
// (statuses 1 and 1) expects legacyConflict, while LegacyAndNotFound (3 and 3) expects
// legacyAgent.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotTest,
    ::testing::Values(
        SnapshotCase{"NotRegistered", kId, Legacy::none, 0, 0, State::notRegistered,
                     "notRegistered", "absent", kNotRegisteredDetail, kNotRegisteredUserDetail},
        SnapshotCase{"Enabled", kId, Legacy::none, 1, 0, State::enabled, "enabled", "absent",
                     kEnabledDetail, kEnabledUserDetail},
        SnapshotCase{"RequiresApproval", kId, Legacy::none, 2, 0, State::requiresApproval,
                     "requiresApproval", "absent", kRequiresApprovalDetail,
                     kRequiresApprovalUserDetail},
        SnapshotCase{"NotFound", kId, Legacy::none, 3, 0, State::unknown, "notFound", "absent",
                     kNotFoundDetail, kNotFoundUserDetail},
        SnapshotCase{"UnknownStatusSeven", kId, Legacy::none, 7, 0, State::unknown, "unknown(7)",
                     "absent", "Неизвестный статус SMAppService (unknown(7)).",
                     "Неизвестный статус записи автозапуска {entry} (unknown(7))."},
        SnapshotCase{"NegativeStatus", kId, Legacy::none, -1, 0, State::unknown, "unknown(-1)",
                     "absent", "Неизвестный статус SMAppService (unknown(-1)).",
                     "Неизвестный статус записи автозапуска {entry} (unknown(-1))."},
        SnapshotCase{"LegacyAndNotRegistered", kId, Legacy::present, 0, 0, State::legacyAgent,
                     "notRegistered", "notRegistered", kLegacyAgentDetail, kLegacyAgentUserDetail},
        SnapshotCase{"LegacyAndEnabled", kId, Legacy::present, 1, 1, State::legacyConflict,
                     "enabled", "enabled", kConflictDetail, kConflictUserDetail},
        SnapshotCase{"LegacyAndRequiresApproval", kId, Legacy::present, 2, 2, State::legacyConflict,
                     "requiresApproval", "requiresApproval", kConflictDetail, kConflictUserDetail},
        SnapshotCase{"LegacyAndNotFound", kId, Legacy::present, 3, 3, State::legacyAgent,
                     "notFound", "notFound", kLegacyAgentDetail, kLegacyAgentUserDetail},
        SnapshotCase{"LegacyAndUnknownStatus", kId, Legacy::present, 7, 9, State::legacyAgent,
                     "unknown(7)", "unknown(9)", kLegacyAgentDetail, kLegacyAgentUserDetail},
        SnapshotCase{"DeletedLegacyFile", kId, Legacy::deleted, 1, 1, State::enabled, "enabled",
                     "absent", kEnabledDetail, kEnabledUserDetail},
        // ~/Library/LaunchAgents/.plist exists, but an empty identifier names no agent.
        SnapshotCase{"EmptyIdentifier", std::string(), Legacy::present, 1, 1, State::enabled,
                     "enabled", "absent", kEnabledDetail, kEnabledUserDetail},
        SnapshotCase{"NoIdentifier", std::nullopt, Legacy::none, 3, 0, State::unknown, "notFound",
                     "absent", kNotFoundDetail, kNotFoundUserDetail}),
    [](const auto& info) { return std::string(info.param.name); });

// The path is <home>/Library/LaunchAgents/<identifier>.plist; an empty or missing identifier gives
// no path.
TEST(LegacyAgentPlistURLTest, HomeLibraryLaunchAgentsIdentifierPlist) {
  test::RecordingLoginItemService service;
  EXPECT_EQ(legacyAgentPlistURL(LoginSystem{service, "org.x.y", "/home/u"}),
            fs::path("/home/u/Library/LaunchAgents/org.x.y.plist"));
  EXPECT_EQ(legacyAgentPlistURL(LoginSystem{service, "", "/home/u"}), std::nullopt);
  EXPECT_EQ(legacyAgentPlistURL(LoginSystem{service, std::nullopt, "/home/u"}), std::nullopt);
}

// legacy=none is written when the snapshot has no legacy path; otherwise the path itself appears,
// and the state and both status texts are copied as they are.
TEST(AutostartLaunchLogLineTest, NamesStateStatusAndLegacyFile) {
  LaunchAtLoginSnapshot none{State::notRegistered, "notRegistered",         std::nullopt, "absent",
                             kNotRegisteredDetail, kNotRegisteredUserDetail};
  EXPECT_EQ(autostartLaunchLogLine(none),
            "autostart state=notRegistered sm=notRegistered legacy=none legacyStatus=absent");
  LaunchAtLoginSnapshot legacy{
      State::legacyConflict, "unknown(7)",    "/h/Library/LaunchAgents/a.plist",
      "notRegistered",       kConflictDetail, kConflictUserDetail};
  EXPECT_EQ(autostartLaunchLogLine(legacy),
            "autostart state=legacyConflict sm=unknown(7) legacy=/h/Library/LaunchAgents/a.plist "
            "legacyStatus=notRegistered");
}

}  // namespace
}  // namespace vexilo
