// Opening addresses, the keyboard settings and the file manager on a
// freedesktop session. Programs are started from an argument vector,
// without a shell, and never waited for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/interactive/DesktopActions.h"

namespace vexilo::platform::qt {

class FreedesktopActions final : public DesktopActions {
 public:
  using ProgramRunner = std::function<bool(const std::vector<std::string>& argv)>;

  // `currentDesktop` is XDG_CURRENT_DESKTOP, `searchPath` PATH.
  FreedesktopActions(std::string currentDesktop, std::string searchPath, ProgramRunner runner);
  // This process's environment, programs started by runDetached.
  FreedesktopActions();

  bool openURL(const std::string& url) override;
  bool openKeyboardSettings() override;
  std::vector<std::string> keyboardSettingsPrograms() const override;
  // org.freedesktop.FileManager1.ShowItems on the session bus; the folder
  // through xdg-open when there is no bus or the call fails.
  void activateFileViewerSelecting(const std::filesystem::path& file) override;

 private:
  bool openWithDefaultHandler(const std::string& target);

  std::string currentDesktop_;
  std::string searchPath_;
  ProgramRunner runner_;
};

}  // namespace vexilo::platform::qt
