// What the indicator asks of the rest of the desktop: opening an address,
// the keyboard-layout settings, and showing a file in the file manager.
// Each starts something and returns at once; none waits for what it started.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexilo::platform {

class DesktopActions {
 public:
  virtual ~DesktopActions() = default;

  // Hands the address to the desktop's handler for its scheme. False when no
  // handler could be started.
  virtual bool openURL(const std::string& url) = 0;
  // The keyboard-layout settings of the running desktop, else of the first
  // desktop whose settings are installed. False when none could be started.
  virtual bool openKeyboardSettings() = 0;
  // The settings programs openKeyboardSettings looks for, each once, in the
  // order it tries them on no particular desktop.
  virtual std::vector<std::string> keyboardSettingsPrograms() const = 0;
  // The file manager with `file` selected, else the file's folder opened. The
  // file need not exist yet.
  virtual void activateFileViewerSelecting(const std::filesystem::path& file) = 0;
};

}  // namespace vexilo::platform
