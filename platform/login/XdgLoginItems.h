// The login item of a freedesktop session: an autostart entry named after
// the bundle identifier in $XDG_CONFIG_HOME/autostart, which every
// freedesktop session manager starts at login.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/login/DetachedProcess.h"
#include "platform/login/LoginItemService.h"

namespace vexilo::platform {

struct XdgLoginEnvironment {
  // CFBundleIdentifier as the bundle holds it (possibly empty).
  std::optional<std::string> bundleIdentifier;
  bool isAppBundle = false;
  std::filesystem::path executablePath;
  // Absolute.
  std::filesystem::path autostartDirectory;
  // Where the settings programs are looked for (PATH).
  std::string searchPath;
  // XDG_CURRENT_DESKTOP: desktop names, most specific first, ":" between.
  std::string currentDesktop;
};

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when the variable is
// unset, empty or not an absolute path. Made absolute.
std::filesystem::path xdgAutostartDirectory(const std::string& home, const char* xdgConfigHome);

// The environment of this process for `bundle`.
XdgLoginEnvironment xdgLoginEnvironment(const Bundle& bundle);

// The exact text of the autostart entry that starts `executable`; nullopt when
// its path cannot be written into one.
std::optional<std::string> autostartEntryText(const std::filesystem::path& executable);

class XdgLoginItemService final : public LoginItemService {
 public:
  using ProgramRunner = std::function<bool(const std::vector<std::string>& argv)>;

  explicit XdgLoginItemService(XdgLoginEnvironment environment, ProgramRunner runner = runDetached);

  // The entry is ours only when it is a regular file whose application entry
  // starts this executable. Status values:
  //   1 enabled           our entry;
  //   0 not registered    no entry, or anything else at its path: an entry that
  //                       starts something else, a symbolic link (even to an
  //                       entry like ours), a folder, a file it cannot read;
  //   2 requires approval our entry, switched off in the desktop's startup
  //                       settings (Hidden=true, X-GNOME-Autostart-enabled=false);
  //   3 not found         no bundle to point at: no usable identifier, or the
  //                       executable is not inside a .app.
  long status() override;
  // Writes our entry where there is none, or replaces our own. Anything that is
  // not ours is left as it is and the call fails (7, with the reason); so is
  // our entry switched off by the desktop (11: it is switched on there).
  std::optional<LoginItemError> registerMainApp() override;
  // Removes our entry, switched off or not; anything else at its path is left
  // as it is and the call fails (7, with the reason).
  std::optional<LoginItemError> unregisterMainApp() override;
  // Nothing here loads launchd property lists: a readable launch agent is
  // reported as not registered (0), anything else as not found (3).
  long statusForLegacyURL(const std::filesystem::path& plist) override;
  bool openSystemSettingsLoginItems() override;
  std::vector<std::filesystem::path> stateFiles() override;
  std::optional<std::filesystem::path> itemPath() const override { return entryPath(); }

  // The entry's path; nullopt when there is no bundle to point at.
  std::optional<std::filesystem::path> entryPath() const;

 private:
  XdgLoginEnvironment environment_;
  ProgramRunner runner_;
};

}  // namespace vexilo::platform
