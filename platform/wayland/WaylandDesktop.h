// The interactive platform on a Wayland session: the compositor's layouts
// (sway's IPC or KWin's keyboard service), the hot key where the desktop has a
// global shortcut service, the single-instance lock in the runtime directory,
// and the same Qt tray, menu, windows and main loop as on X11 (QtDesktop),
// drawn through Qt's Wayland plugin. The tray is a StatusNotifierItem there:
// Wayland has no XEmbed.
#pragma once

#include <QSocketNotifier>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/layouts/LayoutRegistry.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtWorkspace.h"
#include "platform/wayland/RuntimeInstanceLock.h"

namespace vexilo::platform::wayland {

// The user's runtime directory (XDG_RUNTIME_DIR), where the running
// instance holds its place; empty when the session gives none.
std::filesystem::path runtimeDirectory();

class WaylandWorkspace final : public qt::QtWorkspace {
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

 private:
  RuntimeInstanceLock lock_;
};

class WaylandDesktop final : public qt::QtDesktop {
 public:
  // Needs a QApplication on the Wayland plugin. `layouts` are the
  // compositor's; `registry` names them and is installed for flag resolution.
  // `menuPlacement`: where the menu opens as a window of its own (sway).
  // `windowFocus`: what the compositor tells of its windows; none says nothing.
  WaylandDesktop(std::unique_ptr<InputSources> layouts, std::unique_ptr<HotKeys> hotKeys,
                 std::shared_ptr<const LayoutRegistry> registry,
                 qt::MenuPlacement menuPlacement = nullptr,
                 std::unique_ptr<WindowFocus> windowFocus = nullptr);

  InputSources& inputSources() override { return *inputSources_; }
  HotKeys& hotKeys() override { return *hotKeys_; }
  WindowFocus& windowFocus() override { return *windowFocus_; }
  Workspace& workspace() override { return workspace_; }

  void registerSelf(const std::string& bundleIdentifier, pid_t pid,
                    const std::string& bundlePath) override {
    workspace_.registerSelf(bundleIdentifier, pid, bundlePath);
  }
  // Events of a compositor connection of our own (one of several):
  // `dispatch` runs whenever `descriptor` is readable and returns false once
  // the compositor hung up, which ends the session.
  void watchCompositor(int descriptor, std::function<bool()> dispatch);

 private:
  std::unique_ptr<InputSources> inputSources_;
  std::unique_ptr<HotKeys> hotKeys_;
  std::unique_ptr<WindowFocus> windowFocus_;
  WaylandWorkspace workspace_;
  // Last, so that they go first: their handlers use the connections above.
  std::vector<std::unique_ptr<QSocketNotifier>> compositorWatches_;
};

}  // namespace vexilo::platform::wayland
