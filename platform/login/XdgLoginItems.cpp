#include "platform/login/XdgLoginItems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "platform/PropertyList.h"
#include "core/UniqueFd.h"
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

// What the autostart entry's path holds. Whatever could be opened there is
// judged on the open file itself, so that what was read is what is decided on.
enum class EntryKind {
  absent,
  // A regular file whose application entry starts this executable.
  ours,
  // The same, switched off in the desktop's startup settings.
  oursSwitchedOff,
  // A regular file that starts something else or nothing: the user's own.
  foreign,
  // A symbolic link, wherever it leads: the user's own arrangement, even when
  // its target is an entry like ours.
  link,
  // A folder, a pipe, a device, a socket.
  notAFile,
  unreadable,
};

struct EntryInspection {
  EntryKind kind = EntryKind::absent;
  // The opened file, kept open so that its identity cannot pass to another.
  UniqueFd file;
  // Why an entry could not be read.
  int error = 0;
};

// Reads the whole of the opened regular file, at most `limit` bytes; nullopt
// with `error` set on a read failure or a bigger file (EFBIG).
std::optional<std::string> readOpened(int fd, std::size_t limit, int& error) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = errno;
      return std::nullopt;
    }
    if (n == 0) {
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit) {
      error = EFBIG;
      return std::nullopt;
    }
  }
}

EntryInspection inspectEntry(const std::filesystem::path& entry,
                             const std::filesystem::path& executable) {
  EntryInspection found;
  // Not following a link, and not waiting: a pipe put at the name must not
  // stall the menu or a login mode.
  found.file =
      UniqueFd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!found.file) {
    found.error = errno;
    if (found.error == ENOENT || found.error == ENOTDIR) {
      found.kind = EntryKind::absent;
      return found;
    }
    // ELOOP is what a link gives, ENXIO a socket; anything else at a name that
    // exists is something this program may not read.
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      found.kind = EntryKind::unreadable;
    } else {
      found.kind = S_ISLNK(st.st_mode) ? EntryKind::link : EntryKind::notAFile;
    }
    return found;
  }
  struct stat st {};
  if (::fstat(found.file.get(), &st) != 0) {
    found.error = errno;
    found.kind = EntryKind::unreadable;
    return found;
  }
  if (!S_ISREG(st.st_mode)) {
    found.kind = EntryKind::notAFile;
    return found;
  }
  auto text = readOpened(found.file.get(), kEntryReadLimit, found.error);
  if (!text) {
    found.kind = found.error == EFBIG ? EntryKind::foreign : EntryKind::unreadable;
    return found;
  }
  auto exec = desktopExecValue(executable.string());
  auto keys = desktopEntryKeys(*text);
  if (!exec || keys["Type"] != "Application" || keys["Exec"] != *exec) {
    found.kind = EntryKind::foreign;
    return found;
  }
  found.kind = keys["Hidden"] == "true" || keys["X-GNOME-Autostart-enabled"] == "false"
                   ? EntryKind::oursSwitchedOff
                   : EntryKind::ours;
  return found;
}

// The refusal for anything at the entry's path that this program did not
// write: it is never replaced or removed. The code is the one an unwritable
// folder gives, as to this program the place is just as unusable.
LoginItemError leftAlone(const EntryInspection& found) {
  std::string reason;
  switch (found.kind) {
    case EntryKind::link:
      reason = "The autostart entry is a symbolic link";
      break;
    case EntryKind::notAFile:
      reason = "The autostart entry's path holds something other than a file";
      break;
    case EntryKind::unreadable:
      reason = "The autostart entry cannot be read (" +
               std::generic_category().message(found.error) + ")";
      break;
    default:
      reason = "The autostart entry does not start this program";
      break;
  }
  return loginItemError(loginItemErrorServiceUnavailable,
                        reason + ", so it is not replaced or removed.");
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
  switch (inspectEntry(*entry, environment_.executablePath).kind) {
    case EntryKind::ours:
      return loginItemEnabled;
    // The desktops' startup settings switch an entry off in place rather than
    // removing it; only the user can switch it on again there.
    case EntryKind::oursSwitchedOff:
      return loginItemRequiresApproval;
    default:
      return loginItemNotRegistered;
  }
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
  EntryInspection found = inspectEntry(*entry, environment_.executablePath);
  if (found.kind == EntryKind::oursSwitchedOff) {
    // Rewriting the entry would overrule the user's own choice in those
    // settings, and they would show it switched on without being asked.
    return loginItemError(loginItemErrorLaunchDeniedByUser,
                          "The autostart entry is switched off in the desktop's startup "
                          "settings; switch it on there.");
  }
  if (found.kind != EntryKind::absent && found.kind != EntryKind::ours) {
    return leftAlone(found);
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
  EntryInspection found = inspectEntry(*entry, environment_.executablePath);
  // Already gone, or its folder never existed: nothing is left to start.
  if (found.kind == EntryKind::absent) {
    return std::nullopt;
  }
  if (found.kind != EntryKind::ours && found.kind != EntryKind::oursSwitchedOff) {
    return leftAlone(found);
  }
  // Only the file that was read and found ours is removed: the name must still
  // lead to it. (Nothing removes a name only if it leads to a given file; what
  // remains is the moment between this look and the unlink.)
  struct stat named {};
  if (::lstat(entry->c_str(), &named) != 0 && errno == ENOENT) {
    return std::nullopt;
  }
  struct stat opened {};
  if (::fstat(found.file.get(), &opened) != 0 || !FileIdentity::of(opened).matches(named)) {
    return loginItemError(loginItemErrorInternalFailure,
                          "The autostart entry changed while it was being removed, so it is left "
                          "as it is.");
  }
  if (::unlink(entry->c_str()) == 0) {
    return std::nullopt;
  }
  int error = errno;
  if (error == ENOENT) {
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
