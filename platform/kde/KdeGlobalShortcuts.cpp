#include "platform/kde/KdeGlobalShortcuts.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <QVariant>
#include <chrono>

#include "platform/kde/BusMessageRelay.h"

namespace vexilo::platform::kde {

namespace {

// KGlobalAccel's setShortcut flags: set the keys now, and do not let a
// binding stored in the desktop's settings override them.
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;

QDBusMessage accelCall(const char* method) {
  return QDBusMessage::createMethodCall(kGlobalAccelService, kGlobalAccelPath,
                                        kGlobalAccelInterface, method);
}

}  // namespace

double KdeGlobalShortcuts::steadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

KdeGlobalShortcuts::KdeGlobalShortcuts(QDBusConnection bus, Clock now)
    : bus_(std::move(bus)),
      now_(std::move(now)),
      relay_(std::make_unique<BusMessageRelay>(
          [this](const QDBusMessage& message) { handleSignal(message); })) {}

KdeGlobalShortcuts::~KdeGlobalShortcuts() {
  unregisterIfRegistered();
}

QStringList KdeGlobalShortcuts::actionId() {
  return {QString::fromUtf8(kShortcutComponent), QString::fromUtf8(kShortcutAction),
          QString::fromUtf8(kShortcutComponentName), QString::fromUtf8(kShortcutActionName)};
}

std::optional<QDBusMessage> KdeGlobalShortcuts::callService(QDBusMessage call,
                                                            const char* signature) {
  QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String(signature)) {
    return std::nullopt;
  }
  return reply;
}

std::int32_t KdeGlobalShortcuts::bind() {
  // Asked before any call: a call would start an installed but idle daemon
  // by bus activation, and outside KWin that daemon cannot see keys.
  QDBusConnectionInterface* daemon = bus_.isConnected() ? bus_.interface() : nullptr;
  if (daemon == nullptr) {
    return kServiceAbsent;
  }
  QDBusReply<bool> present = daemon->isServiceRegistered(kGlobalAccelService);
  if (!present.isValid() || !present.value()) {
    return kServiceAbsent;
  }

  QDBusMessage doRegister = accelCall("doRegister");
  doRegister << actionId();
  if (!callService(doRegister, "")) {
    return kRefused;
  }
  QDBusMessage setShortcut = accelCall("setShortcut");
  setShortcut << actionId() << QVariant::fromValue(QList<int>{kMetaSpaceKey})
              << (kSetPresent | kNoAutoloading);
  std::optional<QDBusMessage> keys = callService(setShortcut, "ai");
  // The service answers with the keys it really bound: without Meta+Space
  // in them, another component holds the combination.
  if (!keys || !qdbus_cast<QList<int>>(keys->arguments().at(0)).contains(kMetaSpaceKey)) {
    return kRefused;
  }
  QDBusMessage getComponent = accelCall("getComponent");
  getComponent << QString::fromUtf8(kShortcutComponent);
  std::optional<QDBusMessage> path = callService(getComponent, "o");
  if (!path) {
    return kRefused;
  }
  componentPath_ = path->arguments().at(0).value<QDBusObjectPath>().path();
  connectSignals(true);

  spaceDown_ = false;
  superHeldUntil_.reset();
  return noErr;
}

void KdeGlobalShortcuts::unbind() {
  connectSignals(false);
  spaceDown_ = false;
  superHeldUntil_.reset();
  // Forgotten, not merely inactive: an inactive action keeps Meta+Space
  // reserved in the service, and no other program could have it while we
  // are not running. We bind the keys anew at every start anyway.
  QDBusMessage forget = accelCall("unregister");
  forget << QString::fromUtf8(kShortcutComponent) << QString::fromUtf8(kShortcutAction);
  callService(forget, "b");
}

void KdeGlobalShortcuts::connectSignals(bool connect) {
  for (const char* signal : {"globalShortcutPressed", "globalShortcutReleased"}) {
    // By the service's name: only its owner's signals are taken.
    if (connect) {
      bus_.connect(kGlobalAccelService, componentPath_, kGlobalAccelComponentInterface, signal,
                   relay_.get(), SLOT(relay(QDBusMessage)));
    } else {
      bus_.disconnect(kGlobalAccelService, componentPath_, kGlobalAccelComponentInterface, signal,
                      relay_.get(), SLOT(relay(QDBusMessage)));
    }
  }
}

void KdeGlobalShortcuts::handleSignal(const QDBusMessage& message) {
  if (!registered() || message.signature() != QLatin1String("ssx")) {
    return;
  }
  const QList<QVariant> arguments = message.arguments();
  if (arguments.at(0).toString() != QLatin1String(kShortcutComponent) ||
      arguments.at(1).toString() != QLatin1String(kShortcutAction)) {
    return;
  }
  if (message.member() == QLatin1String("globalShortcutPressed")) {
    spaceDown_ = true;
    superHeldUntil_.reset();
    deliver(kEventHotKeyPressed);
  } else if (message.member() == QLatin1String("globalShortcutReleased")) {
    spaceDown_ = false;
    superHeldUntil_ = now_() + kSuperHoldWindow;
    deliver(kEventHotKeyReleased);
  }
}

bool KdeGlobalShortcuts::keyIsDown(std::uint32_t keyCode) {
  return keyCode == kVirtualKeySpace && spaceDown_;
}

bool KdeGlobalShortcuts::commandModifierHeld() {
  if (spaceDown_) {
    return true;
  }
  return superHeldUntil_ && now_() < *superHeldUntil_;
}

}  // namespace vexilo::platform::kde
