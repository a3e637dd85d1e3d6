// Super+Space on KDE Plasma under Wayland, where no client may grab keys:
// KDE's global shortcut service (org.kde.kglobalaccel, which KWin hosts)
// binds Meta+Space to an action of our component and tells us, through the
// component object's globalShortcutPressed and globalShortcutReleased
// signals, when the shortcut goes down and up.
//
// The switching logic counts presses while Super is held and asks
// keyIsDown(Space) and commandModifierHeld() to see when both keys are up.
// No Wayland client can read the keyboard, and the service reports one
// release for each press: the first key of the shortcut to go up (Space
// while Super stays held, or Super itself) ends it, and Super going up
// after Space sends nothing. So the key state is derived from the events:
//   - Space is down from a press to its release;
//   - Super is held at every press, and counts as held for
//     kSuperHoldWindow seconds after a release. A further press within that
//     window is a further tap with Super held; once the window passes with
//     no press, Super is taken to be up and the logic's release poll makes
//     the one switch of all counted taps.
// n taps in a row thus switch n layouts once, as on X11; what differs is
// the moment: the switch comes kSuperHoldWindow after the last tap instead
// of when Super goes up, and a pause longer than the window between two
// taps with Super held makes two switches.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/interactive/SuperSpaceHotKeys.h"

namespace vexilo::platform::kde {

class BusMessageRelay;

inline constexpr const char* kGlobalAccelService = "org.kde.kglobalaccel";
inline constexpr const char* kGlobalAccelPath = "/kglobalaccel";
inline constexpr const char* kGlobalAccelInterface = "org.kde.KGlobalAccel";
inline constexpr const char* kGlobalAccelComponentInterface = "org.kde.kglobalaccel.Component";

// Our component and action in the service, and their names in the desktop's
// shortcut settings.
inline constexpr const char* kShortcutComponent = "vexilo";
inline constexpr const char* kShortcutAction = "switch-layout";
inline constexpr const char* kShortcutComponentName = "Vexilo";
inline constexpr const char* kShortcutActionName = "Следующая раскладка";

// Qt's key code for Meta+Space, as the service takes and returns shortcuts.
inline constexpr std::int32_t kMetaSpaceKey = 0x10000000 | 0x20;

class KdeGlobalShortcuts final : public SuperSpaceHotKeys {
 public:
  // Registration statuses besides noErr, kUnsupportedCombination and
  // kAlreadyRegistered (as on X11).
  // No global shortcut service on the session bus: as on a desktop that has
  // none, its own layout shortcut is in charge.
  static constexpr std::int32_t kServiceAbsent = globalShortcutsUnavailableErr;
  // The service is there but did not bind Meta+Space to us: another
  // component has it, or it answered with an error or a malformed reply.
  static constexpr std::int32_t kRefused = -9881;

  static constexpr double kSuperHoldWindow = 0.35;
  static constexpr int kCallTimeoutMilliseconds = 2000;

  // Monotonic seconds.
  using Clock = std::function<double()>;
  static double steadySeconds();

  // Needs a QCoreApplication for the shortcut's signals; events reach the
  // handlers on its thread.
  explicit KdeGlobalShortcuts(QDBusConnection bus, Clock now = steadySeconds);
  ~KdeGlobalShortcuts() override;
  KdeGlobalShortcuts(const KdeGlobalShortcuts&) = delete;
  KdeGlobalShortcuts& operator=(const KdeGlobalShortcuts&) = delete;

  bool keyIsDown(std::uint32_t keyCode) override;
  bool commandModifierHeld() override;

 private:
  // Binds Meta+Space to our action in the service and follows its signals.
  std::int32_t bind() override;
  // Stops following the signals and has the service forget the action.
  void unbind() override;
  static QStringList actionId();
  // The reply of a blocking call to the service, when it is a reply of
  // exactly `signature`.
  std::optional<QDBusMessage> callService(QDBusMessage call, const char* signature);
  void connectSignals(bool connect);
  void handleSignal(const QDBusMessage& message);

  QDBusConnection bus_;
  Clock now_;
  std::unique_ptr<BusMessageRelay> relay_;
  QString componentPath_;
  bool spaceDown_ = false;
  // Until when Super counts as held after a release; before any press, never.
  std::optional<double> superHeldUntil_;
};

}  // namespace vexilo::platform::kde
