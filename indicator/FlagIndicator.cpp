/*
 * Drives the tray indicator from launch to termination. applicationDidFinishLaunching exits when
 * another instance runs; otherwise it builds the status item and menu, draws the first flag, and
 * wires observers, the hot key, update checks and named actions. It also schedules delayed
 * notices. Every callback captures the indicator weakly, so a late callback does nothing.
 * registerHotKey leaves hotKeyError and hotKeyOwnedByDesktop for those notices to read.
 * applicationWillTerminate releases registrations and resets their handles, so the destructor,
 * which repeats that teardown for indicators that never reach it, finds nothing to undo twice.
 */
#include "indicator/FlagIndicator.h"

#include <array>
#include <string>

#include "core/Log.h"
#include "core/ProgramValues.h"
#include "indicator/FlagImage.h"
#include "input/InputSourceServices.h"
#include "login/LaunchAtLogin.h"
#include "platform/ProcessInfo.h"
#include "platform/TextEncoding.h"

namespace vexilo {

// Update fetching goes to the UpdateChecks base; the remaining services are kept for the
// indicator's own methods.
FlagIndicator::FlagIndicator(Services services)
    : UpdateChecks(std::move(services.fetchAvailableUpdate)),
      desktop_(services.desktop),
      defaults_(services.defaults),
      bundle_(services.bundle),
      flagForSource_(std::move(services.flagForSource)),
      autostartLogLine_(std::move(services.autostartLogLine)),
      stopUpdateChecks_(std::move(services.stopUpdateChecks)),
      loginSystem_(services.loginSystem),
      logFilePath_(std::move(services.logFilePath)) {}

FlagIndicator::~FlagIndicator() {
  // The platform keeps this object's address for notifications and hot-key
  // events; an indicator that goes away without the termination sequence (a
  // failed start, a test) must not leave it calling a dead object.
  stopObservingInputSources();
  // These guards skip any handle that applicationWillTerminate has already released and reset.
  if (hotKeyRef) {
    desktop_.hotKeys().unregisterEventHotKey(*hotKeyRef);
  }
  if (hotKeyHandler) {
    desktop_.hotKeys().removeEventHandler(*hotKeyHandler);
  }
  // Their actions hold this object weakly and would only wake the loop for nothing.
  for (auto* timer : {&releaseTimer, &dotTimer, &updateTimer}) {
    if (*timer) {
      (*timer)->invalidate();
    }
  }
  if (infoWindow) {
    infoWindow->close();
  }
}

void FlagIndicator::applicationDidFinishLaunching() {
  if (!claimSingleInstance()) {
    // The return keeps the rest of the launch from running should exitProcess come back.
    desktop_.exitProcess(0);
    return;
  }
  seedPreferredPositionIfNeeded(defaults_);

  std::shared_ptr<platform::StatusItem> item =
      desktop_.statusBar().statusItem(platform::variableStatusItemLength);
  item->setAutosaveName(autosaveName);
  if (platform::StatusButton* button = item->button()) {
    button->setTitle(keyboardPlaceholderTitle);
  }
  std::shared_ptr<platform::Menu> menu = desktop_.statusBar().newMenu();
  menu->setAutoenablesItems(false);
  menu->setDelegate(weak_from_this());
  item->setMenu(menu);
  statusMenu_ = menu;
  // statusItem must be set before the first refresh, which returns at once without it. force makes
  // that refresh draw even when the current source matches lastSourceID's starting value.
  statusItem = item;

  refresh(true);

  observeInputSources(weak_from_this());
  // Per-window layouts start only when the setting is on, window focus can be followed, and the
  // desktop does not already keep a layout per window.
  if (defaults_.boolean(perWindowLayoutKey) && desktop_.windowFocus().followsFocus() &&
      !desktop_.windowFocus().desktopPerWindowLayouts()) {
    windowLayouts_.setEnabled(true);
  }

  registerHotKey();

  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  if (hotKeyError) {
    // This is posted to the loop rather than shown here, so the window opens after launch returns,
    // and hotKeyError is checked again when it runs.
    desktop_.mainLoop().async([weak] {
      auto self = weak.lock();
      if (!self || !self->hotKeyError) {
        return;
      }
      // When the desktop owns the shortcut, its notice shows once, remembered under
      // desktopShortcutNoticeKey. Other hot-key failures show their notice on every launch.
      if (self->hotKeyOwnedByDesktop) {
        if (self->defaults_.boolean(desktopShortcutNoticeKey)) {
          return;
        }
        self->defaults_.set(desktopShortcutNoticeKey, true);
      }
      self->showInfoWindow(hotKeyNoticeTitle, *self->hotKeyError);
    });
  }

  logLine("started pid=" + std::to_string(platform::processIdentifier()) +
          " autosave=" + autosaveName +
          " current=" + platform::printable(sourceID(currentInputSource(desktop_.inputSources())).value_or("nil")) +
          " event-driven=1");

  if (autostartLogLine_) {
    if (auto line = autostartLogLine_()) {
      logLine(*line);
    }
  }

  platform::Workspace& workspace = desktop_.workspace();
  // Screen changes and wake both lead to screensChanged.
  workspace.addScreenParametersObserver([weak] {
    if (auto self = weak.lock()) {
      self->screensChanged();
    }
  });
  workspace.addWakeObserver([weak] {
    if (auto self = weak.lock()) {
      self->screensChanged();
    }
  });
  desktop_.statusBar().addTrayHostObserver([weak](bool running) {
    if (auto self = weak.lock()) {
      self->trayHostChanged(running);
    }
  });
  // The login state may be changed by anyone (the desktop's startup
  // settings, "--enable-login", a file manager): hosts that show the
  // exported menu without asking first would show a stale item.
  workspace.addFileObserver(
      launchAtLoginStateFiles(loginSystem_), [weak] {
        if (auto self = weak.lock()) {
          self->statusMenuContentChanged();
        }
      });

  startUpdateChecks();
  offerActionsByName();

  desktop_.mainLoop().asyncAfter(launchCheckDelay, [weak] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // The placement check runs on every launch, before the welcome's own conditions.
    self->launchPlacementCheck();
    // A launch whose hot key failed shows its notice instead; the welcome
    // waits for a launch where Super+Space works. Where the desktop always
    // keeps the key, no launch would: the welcome follows its own rule.
    if (self->hotKeyError && !self->hotKeyOwnedByDesktop) {
      return;
    }
    if (self->defaults_.boolean(firstRunKey)) {
      return;
    }
    // The key is set before the window shows, so the welcome appears at most once for these
    // settings.
    self->defaults_.set(firstRunKey, true);
    self->showInfoWindow(welcomeTitle, welcomeText);
  });
}

void FlagIndicator::applicationWillTerminate() {
  // Each handle is released and reset, so the destructor's guards find nothing left; dotTimer and
  // updateTimer are left to the destructor.
  stopObservingInputSources();
  windowLayouts_.setEnabled(false);
  if (releaseTimer) {
    releaseTimer->invalidate();
    releaseTimer.reset();
  }
  if (hotKeyRef) {
    desktop_.hotKeys().unregisterEventHotKey(*hotKeyRef);
    hotKeyRef.reset();
  }
  if (hotKeyHandler) {
    desktop_.hotKeys().removeEventHandler(*hotKeyHandler);
    hotKeyHandler.reset();
  }
  // The main loop joins the thread of a check in flight as it goes.
  if (stopUpdateChecks_) {
    stopUpdateChecks_();
  }
  logLine("terminating");
  // closeLog comes last, after the final log line.
  closeLog();
}

bool FlagIndicator::claimSingleInstance() {
  auto identifier = bundle_.identifier();
  // Without a bundle identifier, other instances cannot be looked up, so the launch goes on.
  if (!identifier) {
    return true;
  }
  pid_t self = platform::processIdentifier();
  platform::Workspace& workspace = desktop_.workspace();
  for (const auto& other : workspace.runningApplications(*identifier)) {
    // The list can include this process and exited ones; the first other live instance decides the
    // result.
    if (other.processIdentifier == self || other.isTerminated) {
      continue;
    }
    logLine("instance guard: pid=" + std::to_string(self) +
            " bundle=" + bundle_.bundlePath.string() +
            " exits, already running pid=" + std::to_string(other.processIdentifier) +
            " path=" + (other.bundlePath ? other.bundlePath->string() : std::string("?")));
    // Where the running instance answers on the session bus, it opens its
    // menu; otherwise it is reached the way the platform reaches it.
    if (!desktop_.applicationActions().activateRunning(*identifier)) {
      // This runs only when activateRunning reports false.
      workspace.activate(other);
    }
    return false;
  }
  return true;
}

void FlagIndicator::offerActionsByName() {
  auto identifier = bundle_.identifier();
  if (!identifier) {
    return;
  }
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  // member turns a member-function pointer into an action that holds the indicator weakly and does
  // nothing once it is gone.
  auto member = [weak](void (FlagIndicator::*action)()) {
    return [weak, action] {
      if (auto self = weak.lock()) {
        ((*self).*action)();
      }
    };
  };
  platform::ApplicationActionHandlers handlers;
  handlers.actions = {
      {"checkIndicator", member(&FlagIndicator::checkIndicator)},
      {"openLogFile", member(&FlagIndicator::openLogFile)},
      {"checkUpdatesFromMenu", member(&FlagIndicator::checkUpdatesFromMenu)},
      {"openKeyboardSettings", member(&FlagIndicator::openKeyboardSettings)},
      {"toggleLaunchAtLogin", member(&FlagIndicator::toggleLaunchAtLogin)},
  };
  // Activation by name opens the status menu when there is an item.
  handlers.activate = [weak] {
    auto self = weak.lock();
    if (self && self->statusItem) {
      self->statusItem->popUpMenu();
    }
  };
  desktop_.applicationActions().offer(*identifier, std::move(handlers));
}

void FlagIndicator::registerHotKey() {
  static constexpr std::array<platform::EventTypeSpec, 2> eventTypes{{
      {platform::kEventClassKeyboard, platform::kEventHotKeyPressed},
      {platform::kEventClassKeyboard, platform::kEventHotKeyReleased},
  }};
  platform::HotKeys& hotKeys = desktop_.hotKeys();
  // The handler receives this as a HotKeySwitching pointer, and the platform keeps that address
  // until the handler is removed.
  platform::InstallHandlerResult installed =
      hotKeys.installEventHandler(hotKeyCallback, eventTypes, static_cast<HotKeySwitching*>(this));
  hotKeyHandler = installed.handler;
  // If the handler cannot be installed, no key is registered at all.
  if (installed.status != platform::noErr) {
    std::string status = std::to_string(installed.status);
    // The log keeps its wording, which support reads; the user reads the
    // key by its name on this keyboard.
    hotKeyError = "Не удалось установить обработчик Super+Space (ошибка " + status + ").";
    logLine("Не удалось установить обработчик Command+Space (ошибка " + status + ").");
    return;
  }
  platform::RegisterHotKeyResult registered = hotKeys.registerEventHotKey(
      platform::kVirtualKeySpace, platform::cmdKey, {hotKeySignature, hotKeyID}, 0);
  // hotKeyRef takes whatever registration returned, before the status is checked.
  hotKeyRef = registered.hotKey;
  // Here the desktop keeps global shortcuts itself. The handler is removed, and
  // hotKeyOwnedByDesktop lets the notices treat this case apart.
  if (registered.status == platform::globalShortcutsUnavailableErr) {
    hotKeyError = desktopShortcutInChargeText;
    hotKeyOwnedByDesktop = true;
    logLine("hotkey Command+Space unavailable status=" + std::to_string(registered.status) +
            " switching=desktop-shortcut");
    if (hotKeyHandler) {
      hotKeys.removeEventHandler(*hotKeyHandler);
      hotKeyHandler.reset();
    }
    return;
  }
  if (registered.status != platform::noErr) {
    std::string status = std::to_string(registered.status);
    hotKeyError = "Не удалось зарегистрировать Super+Space (ошибка " + status +
                  "). Проверьте конфликт с системными сочетаниями.";
    logLine("Не удалось зарегистрировать Command+Space (ошибка " + status +
            "). Проверьте конфликт с системными сочетаниями.");
    // As in the desktop case, the handler is removed, because it has no registered key.
    if (hotKeyHandler) {
      hotKeys.removeEventHandler(*hotKeyHandler);
      hotKeyHandler.reset();
    }
    return;
  }
  logLine("hotkey Command+Space registered");
}

// Unlike claimSingleInstance, this skips no entry: the running process itself makes it true when
// listed, and no bundle identifier makes it false.
bool appIsRunning(platform::Workspace& workspace, const platform::Bundle& bundle) {
  auto identifier = bundle.identifier();
  if (!identifier) {
    return false;
  }
  return !workspace.runningApplications(*identifier).empty();
}

}  // namespace vexilo
