// The interactive platform on an X11 session: the X11 pieces on our own
// connection, their events pumped by Qt's event loop, beside the toolkit's
// services that every session shares (QtDesktop).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/SuperSpaceHotKeys.h"
#include "platform/layouts/LayoutRegistry.h"
#include "platform/qt/QtDesktop.h"
#include "platform/qt/QtWorkspace.h"
#include "platform/x11/SuperSpaceGrab.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XInstanceRegistry.h"
#include "platform/x11/XkbLayouts.h"

namespace vexilo::platform::x11 {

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

class X11HotKeys final : public SuperSpaceHotKeys {
 public:
  // Registration statuses besides kUnsupportedCombination and
  // kAlreadyRegistered: the grab's (SuperSpaceGrab::grab).
  explicit X11HotKeys(XConnection& connection);

  bool keyIsDown(std::uint32_t keyCode) override;
  bool commandModifierHeld() override;

 private:
  std::int32_t bind() override { return grab_.grab(); }
  void unbind() override { grab_.ungrab(); }

  SuperSpaceGrab grab_;
};

class X11Workspace final : public qt::QtWorkspace {
 public:
  X11Workspace(XConnection& connection, std::function<void()> onActivate);

  // Makes this process the running instance of `bundleIdentifier` unless
  // another holds that place.
  void registerSelf(const std::string& bundleIdentifier, pid_t pid, const std::string& bundlePath);

  std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
  void activate(const RunningApplication& application) override;

 private:
  XInstanceRegistry registry_;
  // Windows of the instances last listed, by process id, to reach them.
  std::map<pid_t, RunningInstance> listed_;
};

// The dock window's WM_CLASS instance name, by which scripts and tests find
// it among the program's windows.
inline constexpr const char* dockWindowInstanceName = "vexilo-dock";

// Holds X11Desktop's connection as its first base: made before the
// toolkit's services, which are given the connection, and closed after them.
struct XConnectionOwner {
  std::unique_ptr<XConnection> connection_;
};

// The layouts and hot key of a desktop that keeps them itself over X11
// (GNOME): its own input sources, named by `registry`, and its own
// shortcut in place of our grab.
struct DesktopOwnedLayouts {
  std::shared_ptr<const LayoutRegistry> registry;
  std::unique_ptr<InputSources> inputSources;
  std::unique_ptr<HotKeys> hotKeys;
  std::unique_ptr<WindowFocus> windowFocus;
};

class X11Desktop final : private XConnectionOwner, public qt::QtDesktop {
 public:
  // Needs a QApplication. Without `desktopOwned` the layouts are the
  // server's XKB groups and Super+Space is grabbed on the server.
  explicit X11Desktop(std::unique_ptr<XConnection> connection,
                      std::optional<DesktopOwnedLayouts> desktopOwned = std::nullopt);

  InputSources& inputSources() override { return *inputSources_; }
  HotKeys& hotKeys() override { return *hotKeys_; }
  WindowFocus& windowFocus() override { return *windowFocus_; }
  Workspace& workspace() override { return workspace_; }

  void registerSelf(const std::string& bundleIdentifier, pid_t pid,
                    const std::string& bundlePath) override {
    workspace_.registerSelf(bundleIdentifier, pid, bundlePath);
  }

  X11Workspace& x11Workspace() { return workspace_; }
  XConnection& connection() { return *connection_; }

 private:
  std::unique_ptr<InputSources> inputSources_;
  std::unique_ptr<HotKeys> hotKeys_;
  std::unique_ptr<WindowFocus> windowFocus_;
  X11Workspace workspace_;
};

}  // namespace vexilo::platform::x11
