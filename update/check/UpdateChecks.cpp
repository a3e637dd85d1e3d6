// A background check never interrupts: a newer release only lights the
// flag's dot and changes the menu's update entry, failures only reach the
// log. A check the user asked for always answers.
#include "update/check/UpdateChecks.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Log.h"
#include "core/ProgramValues.h"
#include "platform/TextEncoding.h"
#include "platform/alerts/Alert.h"
#include "vexilo/BuildSettings.h"

namespace vexilo {

namespace {

// Delay before the first background check, passed to asyncAfter.
constexpr double firstCheckDelay = 20;
// Interval and allowed slack of the repeating background timer.
constexpr double checkInterval = 86'400;
constexpr double checkTolerance = 3'600;

constexpr const char* checkFailedTitle = "Обновления проверить не удалось";
constexpr const char* upToDateTitle = "Обновлений нет";
constexpr const char* addressNotOpenedTitle = "Адрес не открылся";
constexpr const char* checkingTitle = "Проверяю обновления…";

using Kind = UpdateFailure::Kind;

// The user sees what to do, not the failure's own message (that is logged).
std::string failureText(Kind kind) {
  switch (kind) {
    case Kind::noFeed:
      return std::string("Программа не знает адреса обновлений — это ошибка сборки. Напишите на ") +
             build::supportEmail + ", исправим.";
    case Kind::feed:
      return std::string(
                 "Сервер обновлений ответил не так, как ожидалось. Попробуйте позже или скачайте "
                 "новую версию с сайта ") +
             build::productSiteHost + ".";
    case Kind::download:
      return "Не удалось скачать файл обновления. Проверьте интернет и попробуйте ещё раз.";
    case Kind::checksum:
    case Kind::unpack:
    case Kind::stage:
    case Kind::install:
      // These kinds, and any value the switch does not name, all get the closing text below.
      break;
  }
  return std::string("Обновление не прошло проверку. Скачайте новую версию с сайта ") +
         build::productSiteHost + " — так надёжнее.";
}

}  // namespace

// Both callbacks hold only a weak pointer and do nothing once this object is gone.
void UpdateChecks::startUpdateChecks() {
  std::weak_ptr<UpdateChecks> weak = weakUpdateChecks();
  auto check = [weak] {
    if (auto self = weak.lock()) {
      self->checkForUpdates(false);
    }
  };
  // A timer from an earlier call is invalidated first, so repeated calls leave one repeating
  // timer.
  if (updateTimer) {
    updateTimer->invalidate();
  }
  updateTimer = desktop().mainLoop().scheduledRepeatingTimer(checkInterval, checkTolerance, check);
  // The first check comes after the short delay instead of a whole interval.
  desktop().mainLoop().asyncAfter(firstCheckDelay, check);
}

void UpdateChecks::checkForUpdates(bool interactive) {
  // While a check runs, any new request is dropped, interactive or not.
  if (updateCheckInFlight) {
    return;
  }
  updateCheckInFlight = true;
  interactiveCheckInFlight = interactive;
  if (interactive) {
    // Only an interactive check changes the menu at once, to its disabled checking entry.
    statusMenuContentChanged();
  }
  std::weak_ptr<UpdateChecks> weak = weakUpdateChecks();
  platform::MainLoop& loop = desktop().mainLoop();
  // The background work holds neither the indicator nor its fields: it may
  // outlive both.
  loop.utilityAsync([weak, fetch = fetchAvailableUpdate_, &loop, interactive] {
    using Outcome = Result<std::optional<UpdateInfo>, UpdateFailure>;
    // fetch runs on the utility queue. With no fetch installed, the check fails as noFeed.
    auto outcome = std::make_shared<Outcome>(
        fetch ? fetch()
              : Outcome(UpdateFailure{Kind::noFeed, "проверка обновлений не подключена"}));
    // finishUpdateCheck runs back on the main loop, and only if this object still exists.
    loop.async([weak, outcome, interactive] {
      if (auto self = weak.lock()) {
        self->finishUpdateCheck(*outcome, interactive);
      }
    });
  });
}

void UpdateChecks::finishUpdateCheck(
    const Result<std::optional<UpdateInfo>, UpdateFailure>& result, bool interactive) {
  // Both flags are cleared first, so the menu rebuilt below no longer shows the checking entry.
  updateCheckInFlight = false;
  interactiveCheckInFlight = false;
  // A failure leaves availableUpdate as it was. A background failure is only logged.
  if (!result) {
    logLine("update check failed: " + platform::printable(result.error().description()));
    if (interactive) {
      statusMenuContentChanged();
    }
    if (interactive) {
      showInfoWindow(checkFailedTitle, failureText(result.error().kind));
    }
    return;
  }
  const std::optional<UpdateInfo>& release = result.value();
  bool wasAbsent = !availableUpdate;
  // A success replaces the field, with an empty value too, which clears an earlier offer.
  availableUpdate = release;
  // Logged only when an update appears where there was none, so repeated background checks do not
  // repeat the line.
  if (release && wasAbsent) {
    logLine("update available: " + release->version + " build " + std::to_string(release->build));
  }
  updateDotAppearance();
  statusMenuContentChanged();
  if (!interactive) {
    return;
  }
  // An interactive check with no release answers with the running version and build.
  if (!release) {
    showInfoWindow(upToDateTitle, std::string("Установлена последняя версия: ") + vxVersion +
                                      " (build " + std::to_string(vxBuild) + ").");
    return;
  }
  presentUpdateOffer(*release);
}

void UpdateChecks::checkUpdatesFromMenu() {
  checkForUpdates(true);
}

void UpdateChecks::updateNow() {
  if (availableUpdate) {
    // A copy: the offer runs modally, and a check finishing meanwhile may
    // replace the field.
    UpdateInfo release = *availableUpdate;
    presentUpdateOffer(release);
    return;
  }
  // With no known release, the entry starts an interactive check instead.
  checkForUpdates(true);
}

// One entry: the known update first, then the disabled checking entry during an interactive check,
// else the check command. A background check in flight still shows the check command.
std::vector<platform::MenuItem> UpdateChecks::updateMenuItems() {
  std::weak_ptr<UpdateChecks> weak = weakUpdateChecks();
  platform::MenuItem item;
  if (availableUpdate) {
    item.title = "Доступно обновление " + availableUpdate->version;
    item.action = [weak](const platform::MenuItem&) {
      if (auto self = weak.lock()) {
        self->updateNow();
      }
    };
  } else if (updateCheckInFlight && interactiveCheckInFlight) {
    item.title = checkingTitle;
    item.enabled = false;
  } else {
    item.title = "Проверить обновления";
    item.action = [weak](const platform::MenuItem&) {
      if (auto self = weak.lock()) {
        self->checkUpdatesFromMenu();
      }
    };
  }
  return {std::move(item)};
}

void UpdateChecks::presentUpdateOffer(const UpdateInfo& release) {
  platform::Alert alert;
  alert.style = platform::AlertStyle::informational;
  alert.title = "Вышла новая версия " + release.version;
  alert.text = std::string("У вас установлена ") + vxVersion +
               ". Новая версия скачивается одним файлом: откройте его и запустите установщик. "
               "Программа заменится сама.";
  if (!release.notes.empty()) {
    alert.text += "\n\n" + release.notes;
  }
  alert.text += "\n\nСкачать сейчас?";
  alert.buttons = {"Скачать", "Позже"};
  alert.activateApplication = true;
  // Any answer other than the first button ends the offer here.
  if (desktop().alerts().present(alert) != 0) {
    return;
  }
  // The address was verified with the release's signature; the desktop's
  // handler for https addresses takes it from here.
  if (desktop().desktopActions().openURL(release.url)) {
    return;
  }
  // No handler: the address itself, to be copied into a browser.
  logLine("open url failed: no handler for the address could be started url=" +
          platform::printable(release.url));
  // The address is put in the text so it can be copied by hand.
  showInfoWindow(addressNotOpenedTitle,
                 "Не нашлось программы, которая открывает адреса. Скопируйте адрес и откройте его "
                 "в браузере:\n\n" +
                     release.url);
}

}  // namespace vexilo
