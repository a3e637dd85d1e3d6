/*
 * Builds the launch-at-login snapshot from the login-item service status and the legacy agent
 * property list under the home directory. launchAtLoginSnapshot first checks whether that file
 * exists. If it does, one of the two legacy states results, chosen by whether the service is also
 * enabled or awaiting approval. Otherwise the state and the script-facing detail come from a
 * status table, and a separate user-facing text names the desktop's autostart entry path. Every
 * call reads the service and the disk afresh. The overloads without arguments use mainLoginSystem.
 */
#include "login/LaunchAtLogin.h"

#include <system_error>

#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"

namespace vexilo {

namespace {

// One row of the status table: a raw service status, the state it gives and the script-facing
// explanation.
struct ServiceStatusRow {
  long status;
  LaunchAtLoginState state;
  std::string_view detail;
};

// State and explanation by the service's status, when no legacy file exists.
constexpr ServiceStatusRow kServiceStatusRows[] = {
    {0, LaunchAtLoginState::notRegistered, "Автозапуск выключен (SMAppService: notRegistered)."},
    {1, LaunchAtLoginState::enabled, "Зарегистрировано через SMAppService.mainApp."},
    {2, LaunchAtLoginState::requiresApproval,
     "Регистрация выполнена, но система ждёт подтверждения в «Системные настройки» → «Объекты "
     "входа»."},
    {3, LaunchAtLoginState::unknown,
     "SMAppService не нашёл приложение (notFound). Для login item нужен .app в стабильном месте "
     "(/Applications) и корректная подпись; staging-копия вне /Applications даёт notFound."},
};

// The error_code overload does not throw; an unreadable path counts as absent.
bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::string_view stateName(LaunchAtLoginState state) {
  switch (state) {
    case LaunchAtLoginState::legacyAgent:
      return "legacyAgent";
    case LaunchAtLoginState::legacyConflict:
      return "legacyConflict";
    case LaunchAtLoginState::enabled:
      return "enabled";
    case LaunchAtLoginState::requiresApproval:
      return "requiresApproval";
    case LaunchAtLoginState::notRegistered:
      return "notRegistered";
    case LaunchAtLoginState::unknown:
      return "unknown";
  }
  return "unknown";
}

LoginSystem mainLoginSystem() {
  return LoginSystem{platform::mainAppLoginItemService(),
                     platform::mainBundle().infoString("CFBundleIdentifier"),
                     platform::homeDirectory()};
}

std::string serviceStatusText(long status) {
  switch (status) {
    case platform::loginItemNotRegistered:
      return "notRegistered";
    case platform::loginItemEnabled:
      return "enabled";
    case platform::loginItemRequiresApproval:
      return "requiresApproval";
    case platform::loginItemNotFound:
      return "notFound";
    default:
      return "unknown(" + std::to_string(status) + ")";
  }
}

std::optional<std::filesystem::path> legacyAgentPlistURL(const LoginSystem& system) {
  if (!system.bundleIdentifier || system.bundleIdentifier->empty()) {
    return std::nullopt;
  }
  // Example: identifier "a.b" with home /h gives /h/Library/LaunchAgents/a.b.plist.
  return system.homeDirectory / "Library" / "LaunchAgents" / (*system.bundleIdentifier + ".plist");
}

std::optional<std::filesystem::path> legacyAgentPlistURL() {
  return legacyAgentPlistURL(mainLoginSystem());
}

std::vector<std::filesystem::path> launchAtLoginStateFiles(const LoginSystem& system) {
  // The service's own files come first; the legacy path is added only when an identifier exists,
  // whether or not the file is there.
  std::vector<std::filesystem::path> files = system.service.stateFiles();
  if (auto legacy = legacyAgentPlistURL(system)) {
    files.push_back(*legacy);
  }
  return files;
}

LaunchAtLoginSnapshot launchAtLoginSnapshot(const LoginSystem& system) {
  LaunchAtLoginSnapshot snapshot;
  long status = system.service.status();
  snapshot.serviceStatusText = serviceStatusText(status);
  // The user reads of the desktop's autostart entry by its path, where the
  // command line's detail names the other system's login-item service.
  std::optional<std::filesystem::path> entry = system.service.itemPath();
  // The leading space lets the path be spliced between words; without a path, nothing is inserted.
  std::string entryPath = entry ? " " + entry->string() : std::string();

  auto legacy = legacyAgentPlistURL(system);
  if (legacy && fileExists(*legacy)) {
    // The legacy file always wins: while it exists, the state is one of the two
    // legacy states whatever the service says.
    snapshot.legacyPlistPath = legacy->string();
    // The legacy file's own status is read from the service by its path, separately from the main
    // status.
    snapshot.legacyStatusText = serviceStatusText(system.service.statusForLegacyURL(*legacy));
    // Both sources can start the program at login, hence the conflict state.
    if (status == platform::loginItemEnabled || status == platform::loginItemRequiresApproval) {
      snapshot.state = LaunchAtLoginState::legacyConflict;
      snapshot.detail =
          "Одновременно активны старый LaunchAgent и SMAppService — при входе возможны два "
          "процесса. Нужна ручная миграция.";
      snapshot.userDetail = "Одновременно активны старый LaunchAgent и запись автозапуска" +
                            entryPath +
                            " — при входе возможны два процесса. Нужна ручная миграция.";
    } else {
      snapshot.state = LaunchAtLoginState::legacyAgent;
      snapshot.detail = "Автозапуск выполняет старый LaunchAgent: " + *snapshot.legacyPlistPath +
                        ". SMAppService не задействован; приложение его не меняет.";
      snapshot.userDetail =
          "Автозапуск выполняет старый LaunchAgent: " + *snapshot.legacyPlistPath +
          ". Запись автозапуска" + entryPath + " не задействована; приложение его не меняет.";
    }
    return snapshot;
  }

  // The defaults cover a status missing from the table; a matching row overwrites both state and
  // detail.
  snapshot.legacyStatusText = "absent";
  snapshot.state = LaunchAtLoginState::unknown;
  snapshot.detail = "Неизвестный статус SMAppService (" + snapshot.serviceStatusText + ").";
  // The loop does not break; each status appears in one row, so at most one row matches.
  for (const auto& row : kServiceStatusRows) {
    if (row.status == status) {
      snapshot.state = row.state;
      snapshot.detail = std::string(row.detail);
    }
  }
  // Without an entry path, a generic phrase stands in where the path would go.
  std::string where = entry ? entry->string() : std::string("запись автозапуска");
  // userDetail is chosen by status independently of the table, so both texts describe the same
  // case in different words.
  switch (status) {
    case platform::loginItemNotRegistered:
      snapshot.userDetail = "Автозапуск выключен (" + where + ": notRegistered).";
      break;
    case platform::loginItemEnabled:
      snapshot.userDetail = "Зарегистрировано через " + where + ".";
      break;
    case platform::loginItemRequiresApproval:
      snapshot.userDetail = "Регистрация выполнена, но запись автозапуска" + entryPath +
                            " выключена в настройках автозапуска рабочего стола.";
      break;
    case platform::loginItemNotFound:
      snapshot.userDetail =
          "Записи автозапуска не на что указать (notFound): программа запущена не из бандла "
          ".app с идентификатором.";
      break;
    default:
      snapshot.userDetail = "Неизвестный статус записи автозапуска" + entryPath + " (" +
                            snapshot.serviceStatusText + ").";
      break;
  }
  return snapshot;
}

LaunchAtLoginSnapshot launchAtLoginSnapshot() {
  return launchAtLoginSnapshot(mainLoginSystem());
}

// Example: "autostart state=enabled sm=enabled legacy=none legacyStatus=absent".
std::string autostartLaunchLogLine(const LaunchAtLoginSnapshot& snapshot) {
  return "autostart state=" + std::string(stateName(snapshot.state)) +
         " sm=" + snapshot.serviceStatusText +
         " legacy=" + snapshot.legacyPlistPath.value_or("none") +
         " legacyStatus=" + snapshot.legacyStatusText;
}

}  // namespace vexilo
