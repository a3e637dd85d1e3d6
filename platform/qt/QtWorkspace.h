// The part of the workspace that is the toolkit's on every session: the
// screens' changes as Qt sees them, the wake from sleep as systemd-logind
// announces it, and file observers through Qt. The running instance is the
// session's own (X11Workspace, WaylandWorkspace).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/interactive/Workspace.h"
#include "platform/qt/FileObserver.h"

namespace vexilo::platform::qt {

class QtWorkspace : public Workspace {
 public:
  // For the screens and the screens added later; without a QGuiApplication
  // nothing is reported.
  void addScreenParametersObserver(std::function<void()> observer) override;
  void addWakeObserver(std::function<void()> observer) override;
  void addFileObserver(std::vector<std::filesystem::path> files,
                       std::function<void()> observer) override;

 private:
  std::vector<std::unique_ptr<FileObserver>> fileObservers_;
};

}  // namespace vexilo::platform::qt
