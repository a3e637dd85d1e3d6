/*
 * Flips launch at login and reports trouble through warning alerts. toggleLaunchAtLogin reads a
 * snapshot, refuses to act while a legacy agent exists, and otherwise registers or unregisters the
 * main app. On success, it logs the state read afterwards and alerts only when approval is still
 * needed. On failure, it logs the error, reads the state again, and stays silent if the wanted
 * state was reached anyway. Otherwise it shows text looked up by the error code.
 */
#include "login/LaunchAtLoginToggle.h"

#include <string_view>

#include "core/Log.h"
#include "platform/alerts/Alert.h"

namespace vexilo {

namespace {

// Maps a service error code to its user-facing text.
struct ErrorTextRow {
  long code;
  std::string_view text;
};

// By the service-management facility's code; the error's domain is not looked at.
constexpr ErrorTextRow kErrorTexts[] = {
    {3,
     "Система не приняла подпись приложения (kSMErrorInvalidSignature). Для SMAppService нужен "
     "корректно подписанный .app; ad-hoc подпись может не подойти."},
    {7,
     "Папка автозапуска недоступна или запись в ней не принадлежит Vexilo "
     "(kSMErrorServiceUnavailable)."},
    {8,
     "Записи автозапуска не на что указать: программа запущена не из бандла .app "
     "(kSMErrorJobPlistNotFound)."},
    {11,
     "Запись автозапуска выключена в настройках рабочего стола (kSMErrorLaunchDeniedByUser). "
     "Включите приложение в настройках автозапуска."},
};

bool isLegacy(LaunchAtLoginState state) {
  return state == LaunchAtLoginState::legacyAgent || state == LaunchAtLoginState::legacyConflict;
}

// A registration awaiting approval still counts as registered, so requiresApproval satisfies a
// register request.
bool wantedStateReached(bool registering, LaunchAtLoginState state) {
  if (registering) {
    return state == LaunchAtLoginState::enabled || state == LaunchAtLoginState::requiresApproval;
  }
  return state == LaunchAtLoginState::notRegistered;
}

// Logs the refusal and tells the user that migration from the legacy agent is left to manual work.
void refuseForLegacyAgent(const LaunchAtLoginSnapshot& snapshot, platform::Alerts& alerts) {
  logLine("autostart toggle refused state=" + std::string(stateName(snapshot.state)) +
          " legacy=" + snapshot.legacyPlistPath.value_or("none"));
  presentAutostartAlert(alerts, "Автозапуск не изменён",
                        "Обнаружен старый LaunchAgent. " + snapshot.userDetail +
                            "\n\nМиграция на запись автозапуска выполняется отдельно, вручную.");
}

}  // namespace

// An unlisted code yields a generic text with the number.
std::string autostartErrorText(long code) {
  for (const auto& row : kErrorTexts) {
    if (row.code == code) {
      return std::string(row.text);
    }
  }
  return "Код ошибки " + std::to_string(code) + ".";
}

void toggleLaunchAtLogin(const LoginSystem& system, platform::Alerts& alerts) {
  LaunchAtLoginSnapshot before = launchAtLoginSnapshot(system);
  if (isLegacy(before.state)) {
    refuseForLegacyAgent(before, alerts);
    return;
  }
  // unknown is grouped with notRegistered, so an unclear state leads to a registration attempt;
  // enabled and requiresApproval lead to unregistering.
  bool registering = before.state == LaunchAtLoginState::notRegistered ||
                     before.state == LaunchAtLoginState::unknown;
  std::string action = registering ? "register" : "unregister";

  // An empty result means success; a present one carries code, domain and description.
  auto error = registering ? system.service.registerMainApp() : system.service.unregisterMainApp();
  if (!error) {
    LaunchAtLoginSnapshot after = launchAtLoginSnapshot(system);
    logLine("autostart " + action + " ok state=" + std::string(stateName(after.state)) +
            " sm=" + after.serviceStatusText);
    if (after.state == LaunchAtLoginState::requiresApproval) {
      presentAutostartAlert(alerts, "Нужно подтверждение",
                            "Регистрация выполнена, но запись автозапуска выключена. Включите "
                            "Vexilo в настройках автозапуска рабочего стола.");
    }
    return;
  }

  std::string code = std::to_string(error->code);
  logLine("autostart " + action + " failed code=" + code + " domain=" + error->domain +
          " text=" + error->description);
  // The state is read again because the call can report an error even though the wanted change
  // took effect.
  LaunchAtLoginSnapshot after = launchAtLoginSnapshot(system);
  if (wantedStateReached(registering, after.state)) {
    logLine("autostart " + action + " error ignored: desired state reached state=" +
            std::string(stateName(after.state)) + " code=" + code + " domain=" + error->domain);
    return;
  }
  presentAutostartAlert(alerts, "Не удалось изменить автозапуск",
                        autostartErrorText(error->code));
}

void openLoginItemsSettings(const LoginSystem& system) {
  system.service.openSystemSettingsLoginItems();
  logLine("open login items settings (SMAppService)");
}

void presentAutostartAlert(platform::Alerts& alerts, const std::string& title,
                           const std::string& text) {
  platform::Alert alert;
  alert.style = platform::AlertStyle::warning;
  alert.title = title;
  alert.text = text;
  alert.buttons = {"OK"};
  // activateApplication is set on every autostart alert built here.
  alert.activateApplication = true;
  alerts.presentLater(std::move(alert));
}

}  // namespace vexilo
