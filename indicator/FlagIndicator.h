// The one object that owns the interactive mode's state: the tray item, the
// hot key, layout-change handling, the flag image and the info window. The
// parts that input/ (switching, layout changes) and update/check/ (the update
// checks and offer) own are its base classes, each with the few things it
// needs of the indicator; the rest is here in indicator/.
//
// Lives in a std::shared_ptr for the whole process; every delayed block and
// timer holds it weakly. Everything runs on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "input/HotKeySwitching.h"
#include "login/LaunchAtLogin.h"
#include "input/InputSourceChanges.h"
#include "input/WindowLayouts.h"
#include "platform/interactive/Desktop.h"
#include "update/check/UpdateChecks.h"

namespace vexilo {

class FlagImages;

// The flag text for a source identifier and name (either may be absent).
using FlagResolver = std::function<std::string(const std::optional<std::string>& identifier,
                                               const std::optional<std::string>& name)>;

class FlagIndicator : public platform::MenuDelegate,
                      public HotKeySwitching,
                      public InputSourceChanges,
                      public UpdateChecks,
                      public std::enable_shared_from_this<FlagIndicator> {
 public:
  struct Services {
    platform::Desktop& desktop;
    platform::UserDefaults& defaults;
    const platform::Bundle& bundle;
    FlagResolver flagForSource;
    // The launch-at-login line for the log ("autostart state=..."), or nothing
    // while that state cannot be read in this build.
    std::function<std::optional<std::string>()> autostartLogLine;
    // The update check; without one every check fails as a build without a feed.
    UpdateFetcher fetchAvailableUpdate = {};
    // Ends a check in flight at once; called as the indicator terminates,
    // so that quitting never waits for the network. Any thread.
    std::function<void()> stopUpdateChecks = {};
    // Where launch at login is read and switched.
    LoginSystem loginSystem;
    // The log file, which the menu's "show the log" entry points at.
    std::string logFilePath = {};
  };

  explicit FlagIndicator(Services services);
  ~FlagIndicator() override;
  FlagIndicator(const FlagIndicator&) = delete;
  FlagIndicator& operator=(const FlagIndicator&) = delete;

  // ---- lifecycle (FlagIndicator.cpp) ----
  void applicationDidFinishLaunching();
  void applicationWillTerminate();
  bool claimSingleInstance();
  void registerHotKey();

  // ---- flag and dot (FlagImage.cpp) ----
  void refresh(bool force) override;
  void updateDotAppearance() override;
  void tickDot();

  // ---- info window (InfoWindow.cpp) ----
  void showInfoWindow(const std::string& title, const std::string& text) override;
  void closeInfoWindow();

  // ---- status menu and its actions (StatusMenu.cpp) ----
  void menuNeedsUpdate(platform::Menu& menu) override;
  void populate(platform::Menu& menu);
  void chooseFlagCountry(const platform::MenuItem& item);
  void openKeyboardSettings();
  void openLogFile();
  void toggleLaunchAtLogin();
  void openLoginItemsSettings();
  // The menu's switch for a layout per window, as this desktop allows it.
  platform::MenuItem perWindowLayoutsItem();
  void togglePerWindowLayouts();
  // A layout per window, while the user has it on (off by default).
  WindowLayouts& windowLayouts() { return windowLayouts_; }

  // ---- placement check and taskbar fallback (Placement.cpp) ----
  void reportFrame();
  void verifyPlacement(const std::string& context);
  void screensChanged();
  void checkIndicator();
  // The launch's check, 1.2 s after launch: at once when a tray host runs,
  // else once one appears or the wait's limit has come.
  void launchPlacementCheck();
  // The last tray host went away (`running` false) or one appeared.
  void trayHostChanged(bool running);
  // Shows the current flag and layout in the taskbar window while the
  // fallback shows one.
  void updateDockWindow();

  platform::Desktop& desktop() const override { return desktop_; }
  FlagImages& flagImages();

  // Fields, in their fixed order.
  std::shared_ptr<platform::StatusItem> statusItem;
  std::optional<std::string> lastFlag;
  std::optional<std::string> lastSourceID;
  int placementRepairs = 0;
  bool fallbackMode = false;
  // The taskbar window is shown now (only in the fallback, and only while
  // no tray shows the flag).
  bool dockWindowShown = false;
  std::shared_ptr<platform::InfoWindow> infoWindow;
  std::optional<platform::EventHotKeyRef> hotKeyRef;
  std::optional<platform::EventHandlerRef> hotKeyHandler;
  std::optional<std::string> hotKeyError;
  // The desktop keeps every shortcut to itself (sway; KDE without its
  // shortcut service): not a failure of this launch but how the session is.
  bool hotKeyOwnedByDesktop = false;
  std::shared_ptr<const platform::Image> baseFlagImage;
  std::shared_ptr<platform::Timer> dotTimer;
  double dotPhase = 0.0;

 private:
  platform::Desktop& desktop_;
  platform::UserDefaults& defaults_;
  const platform::Bundle& bundle_;
  FlagResolver flagForSource_;
  std::function<std::optional<std::string>()> autostartLogLine_;
  std::function<void()> stopUpdateChecks_;
  const LoginSystem loginSystem_;
  std::string logFilePath_;
  WindowLayouts windowLayouts_{desktop_};
  // The tray item's menu, rebuilt also when what it shows changes: some
  // StatusNotifierItem hosts show the exported menu without asking first.
  // The taskbar window's button opens it too.
  std::shared_ptr<platform::Menu> statusMenu_;

  void statusMenuContentChanged() override;
  std::weak_ptr<HotKeySwitching> weakSwitching() override { return weak_from_this(); }
  std::weak_ptr<UpdateChecks> weakUpdateChecks() override { return weak_from_this(); }
  // Lets other programs reach the actions by name, and a later start open
  // the menu.
  void offerActionsByName();
  // Made on first use, kept for the process (there is one indicator).
  std::unique_ptr<FlagImages> flagImages_;

  // The tray button's window frame; nothing without an item, button or window.
  std::optional<platform::Rect> statusWindowFrame();

  // Where the launch's check stands: not run yet, waiting for a tray host,
  // giving a host that appeared time to dock the item, or run.
  enum class LaunchCheck { pending, waitingForHost, docking, done };
  LaunchCheck launchCheck_ = LaunchCheck::pending;
  // When the wait for a tray host began (the main loop's clock).
  double launchWaitStart_ = 0;
  // The fallback's notice, while it may still be open.
  std::shared_ptr<platform::InfoWindow> fallbackNotice_;

  // Ends the wait for a tray host with the launch's check; `host` says
  // whether one came ("found") or not ("none").
  void finishLaunchWait(const std::string& host);
  void showDockWindow();
  // Takes the taskbar window away once a tray shows the flag again, with
  // the notice that sent the user there.
  void hideDockWindow();
};

// Whether an instance with the main bundle's identifier runs (this process
// counts); false without an identifier.
bool appIsRunning(platform::Workspace& workspace, const platform::Bundle& bundle);

// Runs before the tray item is made, so that a remembered position applies to
// it (indicator/Placement.cpp).
void seedPreferredPositionIfNeeded(platform::UserDefaults& defaults);

// Texts shown and logged.
inline constexpr const char* keyboardPlaceholderTitle = "\u2328\uFE0F";
inline constexpr const char* hotKeyNoticeTitle = "Переключение недоступно";
// Where the desktop keeps every shortcut to itself (sway on Wayland).
inline constexpr const char* desktopShortcutInChargeText =
    "Super+Space недоступно в этом сеансе: раскладку переключает сочетание клавиш самого "
    "рабочего стола.";
inline constexpr const char* welcomeTitle = "Vexilo запущен";
inline constexpr const char* welcomeText =
    "Флаг текущей раскладки — на панели, в области уведомлений. Клик по флагу открывает меню. "
    "Переключение — Super+Space; при конфликте отключите это сочетание в настройках клавиатуры "
    "рабочего стола.";
inline constexpr double launchCheckDelay = 1.2;

}  // namespace vexilo
