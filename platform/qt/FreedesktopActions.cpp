/*
 * Carries out desktop actions on a freedesktop session: opening URLs and folders through xdg-open,
 * starting the current desktop's keyboard-layout settings found on the search path, and showing a
 * file in the file manager over the session bus. The default constructor reads XDG_CURRENT_DESKTOP
 * and PATH once, and every program start goes through the runner. ShowItems is called
 * asynchronously; when the bus is missing or the call fails, the file's folder is opened with
 * xdg-open instead.
 */
#include "platform/qt/FreedesktopActions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "platform/login/DetachedProcess.h"

namespace vexilo::platform::qt {

namespace {

constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The keyboard-layout settings of the common desktops, at their layout page
// where the program takes one.
constexpr std::array<DesktopProgram, 7> kKeyboardSettingsPrograms{{
    {"GNOME", "gnome-control-center", "keyboard"},
    {"KDE", "systemsettings", "kcm_keyboard"},
    {"KDE", "systemsettings5", "kcm_keyboard"},
    {"XFCE", "xfce4-keyboard-settings", ""},
    {"MATE", "mate-keyboard-properties", ""},
    {"X-Cinnamon", "cinnamon-settings", "keyboard"},
    {"LXQt", "lxqt-config-input", ""},
}};

// An unset or empty variable gives the fallback, so PATH="" still yields the default search path.
std::string environmentValue(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

}  // namespace

FreedesktopActions::FreedesktopActions(std::string currentDesktop, std::string searchPath,
                                       ProgramRunner runner)
    : currentDesktop_(std::move(currentDesktop)),
      searchPath_(std::move(searchPath)),
      runner_(std::move(runner)) {}

FreedesktopActions::FreedesktopActions()
    : FreedesktopActions(environmentValue("XDG_CURRENT_DESKTOP", ""),
                         environmentValue("PATH", kDefaultSearchPath), runDetached) {}

// Fails without starting anything when xdg-open is not on the search path; otherwise the runner's
// result is returned.
bool FreedesktopActions::openWithDefaultHandler(const std::string& target) {
  auto opener = findProgram("xdg-open", searchPath_);
  if (!opener) {
    return false;
  }
  return runner_({opener->string(), target});
}

bool FreedesktopActions::openURL(const std::string& url) {
  return openWithDefaultHandler(url);
}

bool FreedesktopActions::openKeyboardSettings() {
  auto command = desktopProgramCommand(kKeyboardSettingsPrograms, currentDesktop_, searchPath_);
  if (!command) {
    return false;
  }
  return runner_(*command);
}

// Each program is named once, in table order; a program listed under two desktops would appear
// only once.
std::vector<std::string> FreedesktopActions::keyboardSettingsPrograms() const {
  std::vector<std::string> names;
  for (const DesktopProgram& program : kKeyboardSettingsPrograms) {
    if (std::find(names.begin(), names.end(), program.program) == names.end()) {
      names.emplace_back(program.program);
    }
  }
  return names;
}

void FreedesktopActions::activateFileViewerSelecting(const std::filesystem::path& file) {
  // For /home/u/a.txt this is /home/u; the fallbacks open that folder without selecting the file.
  std::string folder = file.parent_path().string();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    openWithDefaultHandler(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
  // ShowItems takes the file URIs and a startup id; the empty string passes no startup id.
  call << QStringList{uri} << QString();
  // Asynchronous: a file manager that is slow to start must not hold the
  // tray's main loop.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
  // An error reply, such as no file manager owning the name, falls back to the folder; the watcher
  // then deletes itself.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [this, folder](QDBusPendingCallWatcher* finished) {
                     if (finished->isError()) {
                       openWithDefaultHandler(folder);
                     }
                     finished->deleteLater();
                   });
}

}  // namespace vexilo::platform::qt
