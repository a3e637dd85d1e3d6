#include "platform/login/XdgLoginItems.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "platform/PropertyList.h"
#include "platform/login/DesktopEntry.h"
#include "platform/login/DetachedProcess.h"

namespace vexilo::platform {

namespace {

// An autostart entry is a few hundred bytes; a bigger file is not ours.
constexpr std::size_t kEntryReadLimit = 64 * 1024;

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// The startup-applications settings of the common desktops, each opened at
// its autostart page where the program takes one.
constexpr std::array<DesktopProgram, 7> kStartupSettingsPrograms{{
    {"GNOME", "gnome-session-properties", ""},
    {"KDE", "systemsettings", "kcm_autostart"},
    {"KDE", "systemsettings5", "kcm_autostart"},
    {"XFCE", "xfce4-session-settings", ""},
    {"MATE", "mate-session-properties", ""},
    {"X-Cinnamon", "cinnamon-settings", "startup"},
    {"LXQt", "lxqt-config-session", ""},
}};

LoginItemError loginItemError(long code, std::string description) {
  return LoginItemError{code, loginItemErrorDomain, std::move(description)};
}

LoginItemError noBundleError() {
  return loginItemError(loginItemErrorJobPlistNotFound,
                        "The program is not inside an application bundle with an identifier, "
                        "so no login item can start it.");
}

// The identifier names a file in the autostart folder: it must stay a plain
// file name there.
bool isUsableIdentifier(const std::optional<std::string>& identifier) {
  if (!identifier || identifier->empty() || *identifier == "." || *identifier == "..") {
    return false;
  }
  return identifier->find('/') == std::string::npos;
}

}  // namespace

std::filesystem::path xdgAutostartDirectory(const std::string& home, const char* xdgConfigHome) {
  std::filesystem::path config;
  if (xdgConfigHome && xdgConfigHome[0] == '/') {
    config = xdgConfigHome;
  } else {
    config = std::filesystem::path(home) / ".config";
  }
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(config, ec);
  return (ec ? config : absolute) / "autostart";
}

XdgLoginEnvironment xdgLoginEnvironment(const Bundle& bundle) {
  XdgLoginEnvironment environment;
  environment.bundleIdentifier = bundle.infoString("CFBundleIdentifier");
  environment.isAppBundle = bundle.isAppBundle;
  environment.executablePath = bundle.executablePath;
  environment.autostartDirectory =
      xdgAutostartDirectory(homeDirectory(), std::getenv("XDG_CONFIG_HOME"));
  const char* path = std::getenv("PATH");
  environment.searchPath = path && *path ? path : std::string(kDefaultSearchPath);
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  environment.currentDesktop = desktop ? desktop : "";
  return environment;
}

std::optional<std::string> autostartEntryText(const std::filesystem::path& executable) {
  auto exec = desktopExecValue(executable.string());
  if (!exec) {
    return std::nullopt;
  }
  return "[Desktop Entry]\nType=Application\nName=Vexilo\nExec=" + *exec + "\n";
}

XdgLoginItemService::XdgLoginItemService(XdgLoginEnvironment environment, ProgramRunner runner)
    : environment_(std::move(environment)), runner_(std::move(runner)) {}

std::optional<std::filesystem::path> XdgLoginItemService::entryPath() const {
  if (!environment_.isAppBundle || !isUsableIdentifier(environment_.bundleIdentifier)) {
    return std::nullopt;
  }
  return environment_.autostartDirectory / (*environment_.bundleIdentifier + ".desktop");
}

long XdgLoginItemService::status() {
  auto entry = entryPath();
  if (!entry) {
    return loginItemNotFound;
  }
  auto text = readWholeFileFollowingLinks(*entry, kEntryReadLimit);
  if (!text) {
    return loginItemNotRegistered;
  }
  auto exec = desktopExecValue(environment_.executablePath.string());
  auto keys = desktopEntryKeys(*text);
  if (!exec || keys["Type"] != "Application" || keys["Exec"] != *exec) {
    return loginItemNotRegistered;
  }
  // The desktops' startup settings switch an entry off in place rather than
  // removing it; only the user can switch it on again there.
  if (keys["Hidden"] == "true" || keys["X-GNOME-Autostart-enabled"] == "false") {
    return loginItemRequiresApproval;
  }
  return loginItemEnabled;
}

std::optional<LoginItemError> XdgLoginItemService::registerMainApp() {
  auto entry = entryPath();
  if (!entry) {
    return noBundleError();
  }
  auto text = autostartEntryText(environment_.executablePath);
  if (!text) {
    return loginItemError(loginItemErrorInvalidPlist,
                          "The program's path cannot be written into an autostart entry.");
  }
  if (!writeFileAtomically(*entry, *text, 0644)) {
    return loginItemError(loginItemErrorServiceUnavailable,
                          "The autostart folder cannot be written.");
  }
  return std::nullopt;
}

std::optional<LoginItemError> XdgLoginItemService::unregisterMainApp() {
  auto entry = entryPath();
  if (!entry) {
    return noBundleError();
  }
  if (::unlink(entry->c_str()) == 0) {
    return std::nullopt;
  }
  int error = errno;
  // Already gone, or its folder never existed: nothing is left to start.
  if (error == ENOENT || error == ENOTDIR) {
    return std::nullopt;
  }
  if (error == EACCES || error == EPERM || error == EROFS) {
    return loginItemError(loginItemErrorServiceUnavailable,
                          "The autostart folder cannot be written.");
  }
  return loginItemError(
      loginItemErrorInternalFailure,
      "The autostart entry cannot be removed: " + std::generic_category().message(error) + ".");
}

long XdgLoginItemService::statusForLegacyURL(const std::filesystem::path& plist) {
  // Launch agents are the user's own files, often links into a package's
  // folder: the link is followed.
  auto bytes = readWholeFileFollowingLinks(plist);
  if (!bytes) {
    return loginItemNotFound;
  }
  auto value = parsePropertyList(*bytes);
  if (!value || !value->dictionary()) {
    return loginItemNotFound;
  }
  auto label = value->dictionary()->find("Label");
  if (label == value->dictionary()->end() || !label->second.string() ||
      label->second.string()->empty()) {
    return loginItemNotFound;
  }
  return loginItemNotRegistered;
}

bool XdgLoginItemService::openSystemSettingsLoginItems() {
  // Any desktop's startup settings manage the same autostart folder.
  if (auto command = desktopProgramCommand(kStartupSettingsPrograms, environment_.currentDesktop,
                                           environment_.searchPath)) {
    return runner_(*command);
  }
  std::error_code ec;
  std::filesystem::create_directories(environment_.autostartDirectory, ec);
  if (auto opener = findProgram("xdg-open", environment_.searchPath)) {
    return runner_({opener->string(), environment_.autostartDirectory.string()});
  }
  return false;
}

LoginItemService& mainAppLoginItemService() {
  static XdgLoginItemService service(xdgLoginEnvironment(mainBundle()));
  return service;
}

std::vector<std::filesystem::path> XdgLoginItemService::stateFiles() {
  auto path = entryPath();
  if (!path) {
    return {};
  }
  return {*path};
}

}  // namespace vexilo::platform
