// The interactive platform on Linux: the X11 pieces on our own connection,
// their events pumped by Qt's event loop, and the Qt tray, images, windows
// and main loop.
#pragma once

#include <map>
#include <memory>
#include <string>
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
#include "platform/x11/SuperSpaceGrab.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XInstanceRegistry.h"
#include "platform/x11/XkbLayouts.h"
#include "platform/interactive/Desktop.h"
#include "platform/layouts/LayoutRegistry.h"

class QSocketNotifier;

namespace vexilo::platform::desktop {

class XkbInputSources final : public InputSources {
 public:
  // Names come from `registry` where it describes a layout.
  XkbInputSources(XConnection& connection, std::shared_ptr<const LayoutRegistry> registry);

  std::optional<InputSource> currentKeyboardInputSource() override;
  std::optional<std::vector<InputSource>> enabledSelectableKeyboardSources() override;
  std::int32_t selectInputSource(const InputSource& source) override;
  void addObserver(void* observer, InputSourceObserverCallback callback,
                   InputSourceNotification name) override;
  void removeEveryObserver(void* observer) override;

  // The layout as a source; its name is the registry's description in the
  // user's language, else the server's group name, translated where the
  // layouts' message catalogue has it.
  InputSource inputSource(const XkbLayout& layout) const;

 private:
  XkbLayouts layouts_;
  std::shared_ptr<const LayoutRegistry> registry_;
  InputSourceObservers observers_;
};

class X11HotKeys final : public HotKeys {
 public:
  // Registration statuses besides X error codes.
  static constexpr std::int32_t kUnsupportedCombination = -50;
  static constexpr std::int32_t kAlreadyRegistered = -9878;

  explicit X11HotKeys(XConnection& connection);

  InstallHandlerResult installEventHandler(HotKeyEventHandler handler,
                                           std::span<const EventTypeSpec> types,
                                           void* userData) override;
  RegisterHotKeyResult registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                           EventHotKeyID hotKeyID, std::uint32_t options) override;
  void unregisterEventHotKey(EventHotKeyRef hotKey) override;
  void removeEventHandler(EventHandlerRef handler) override;
  bool keyIsDown(std::uint32_t keyCode) override;
  bool commandModifierHeld() override;

 private:
  void deliver(SuperSpaceGrab::Edge edge);

  SuperSpaceGrab grab_;
  HotKeyHandlers handlers_;
  std::uint64_t nextRef_ = 1;
  std::optional<EventHotKeyRef> registered_;
  EventHotKeyID registeredID_;
};

class X11Workspace final : public Workspace {
 public:
  X11Workspace(XConnection& connection, std::function<void()> onActivate);

  // Makes this process the running instance of `bundleIdentifier` unless
  // another holds that place.
  void registerSelf(const std::string& bundleIdentifier, pid_t pid, const std::string& bundlePath);

  std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
  void activate(const RunningApplication& application) override;
  void addScreenParametersObserver(std::function<void()> observer) override;
  void addWakeObserver(std::function<void()> observer) override;
  void addFileObserver(std::vector<std::filesystem::path> files,
                       std::function<void()> observer) override;

 private:
  XInstanceRegistry registry_;
  std::vector<std::unique_ptr<FileObserver>> fileObservers_;
  // Windows of the instances last listed, by process id, to reach them.
  std::map<pid_t, RunningInstance> listed_;
};

class X11Desktop final : public SessionDesktop {
 public:
  // Needs a QApplication.
  explicit X11Desktop(std::unique_ptr<XConnection> connection);
  ~X11Desktop() override;

  InputSources& inputSources() override { return inputSources_; }
  HotKeys& hotKeys() override { return hotKeys_; }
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
  // Nothing on the display works after the X server has gone.
  void setSessionLostHandler(std::function<void()> handler) override {
    displayLost_ = std::move(handler);
  }

  X11Workspace& x11Workspace() { return workspace_; }
  const std::shared_ptr<const LayoutRegistry>& layoutRegistry() const { return layoutRegistry_; }
  QtStatusBar& qtStatusBar() { return statusBar_; }
  XConnection& connection() { return *connection_; }

 private:
  std::unique_ptr<XConnection> connection_;
  // Installed for flag resolution while this desktop lives.
  std::shared_ptr<const LayoutRegistry> layoutRegistry_;
  QtMainLoop mainLoop_;
  QtGraphics graphics_;
  QtStatusBar statusBar_;
  QtInfoWindows infoWindows_;
  QtScreens screens_;
  QtDock dock_;
  XkbInputSources inputSources_;
  X11HotKeys hotKeys_;
  X11Workspace workspace_;
  FreedesktopActions desktopActions_;
  DBusApplicationActions applicationActions_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::function<void()> displayLost_;
};

}  // namespace vexilo::platform::desktop
