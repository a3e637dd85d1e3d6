// The interactive platform on a Wayland session: the compositor's layouts
// (sway's IPC or KWin's keyboard service), the hot key where the desktop has a
// global shortcut service, the single-instance lock in the runtime directory,
// and the same Qt tray, menu, windows and main loop as on X11, drawn through
// Qt's Wayland plugin. The tray is a StatusNotifierItem there: Wayland has no
// XEmbed.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/qt/DBusApplicationActions.h"
#include "platform/qt/FileObserver.h"
#include "platform/qt/FreedesktopActions.h"
#include "platform/qt/QtDock.h"
#include "platform/qt/QtGraphics.h"
#include "platform/qt/QtInfoWindows.h"
#include "platform/qt/QtMainLoop.h"
#include "platform/qt/QtStatusBar.h"
#include "platform/desktop/SessionDesktop.h"
#include "platform/layouts/LayoutRegistry.h"
#include "platform/wayland/RuntimeInstanceLock.h"

class QSocketNotifier;

namespace vexilo::platform::desktop {

// The user's runtime directory (XDG_RUNTIME_DIR), where the running
// instance holds its place; empty when the session gives none.
std::filesystem::path runtimeDirectory();

class WaylandWorkspace final : public Workspace {
 public:
  explicit WaylandWorkspace(std::filesystem::path runtimeDirectory)
      : lock_(std::move(runtimeDirectory)) {}

  void registerSelf(const std::string& bundleIdentifier, pid_t pid, const std::string& bundlePath) {
    lock_.claim(bundleIdentifier, pid, bundlePath);
  }
  std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
  // A Wayland client may not raise another's window without an activation
  // token from the user's own action, which a second start does not have;
  // the running instance stays as it is.
  void activate(const RunningApplication&) override {}
  void addScreenParametersObserver(std::function<void()> observer) override;
  void addWakeObserver(std::function<void()> observer) override;
  void addFileObserver(std::vector<std::filesystem::path> files,
                       std::function<void()> observer) override;

 private:
  wayland::RuntimeInstanceLock lock_;
  std::vector<std::unique_ptr<FileObserver>> fileObservers_;
};

class WaylandDesktop final : public SessionDesktop {
 public:
  // Needs a QApplication on the Wayland plugin. `layouts` are the
  // compositor's; `registry` names them and is installed for flag resolution.
  // `menuPlacement`: where the menu opens as a window of its own (sway).
  WaylandDesktop(std::unique_ptr<InputSources> layouts, std::unique_ptr<HotKeys> hotKeys,
                 std::shared_ptr<const LayoutRegistry> registry,
                 MenuPlacement menuPlacement = nullptr);
  ~WaylandDesktop() override;

  InputSources& inputSources() override { return *inputSources_; }
  HotKeys& hotKeys() override { return *hotKeys_; }
  StatusBar& statusBar() override { return statusBar_; }
  Graphics& graphics() override { return graphics_; }
  MainLoop& mainLoop() override { return mainLoop_; }
  Workspace& workspace() override { return workspace_; }
  InfoWindows& infoWindows() override { return infoWindows_; }
  Screens& screens() override { return screens_; }
  Dock& dock() override { return dock_; }
  DesktopActions& desktopActions() override { return desktopActions_; }
  ApplicationActions& applicationActions() override { return applicationActions_; }
  void exitProcess(int status) override;

  void registerSelf(const std::string& bundleIdentifier, pid_t pid,
                    const std::string& bundlePath) override {
    workspace_.registerSelf(bundleIdentifier, pid, bundlePath);
  }
  // Events of a compositor connection of our own: `dispatch` runs whenever
  // `descriptor` is readable and returns false once the compositor hung up,
  // which ends the session.
  void watchCompositor(int descriptor, std::function<bool()> dispatch);
  void setSessionLostHandler(std::function<void()> handler) override {
    sessionLost_ = std::move(handler);
  }

 private:
  std::unique_ptr<InputSources> inputSources_;
  std::unique_ptr<HotKeys> hotKeys_;
  std::shared_ptr<const LayoutRegistry> layoutRegistry_;
  QtMainLoop mainLoop_;
  QtGraphics graphics_;
  QtStatusBar statusBar_;
  QtInfoWindows infoWindows_;
  QtScreens screens_;
  QtDock dock_;
  WaylandWorkspace workspace_;
  FreedesktopActions desktopActions_;
  DBusApplicationActions applicationActions_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> sessionLost_;
};

}  // namespace vexilo::platform::desktop
