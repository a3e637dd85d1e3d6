// Small services on a private session bus that speak KWin's keyboard-layout
// interface and KDE's global shortcut interface, for what the real ones
// cannot be made to do: answer with the wrong types or an error, refuse on
// cue, and send press and release sequences at will (the repeated press of
// a held key among them). Each answers calls on a thread of its own, so that
// the code under test may block on a call from the main thread.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>
#include <QThread>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kde/KdeGlobalShortcuts.h"
#include "platform/kde/KdeKeyboardLayouts.h"

namespace vexilo::test {

struct WireLayoutNames {
  QString shortName;
  QString displayName;
  QString longName;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const WireLayoutNames& names) {
  argument.beginStructure();
  argument << names.shortName << names.displayName << names.longName;
  argument.endStructure();
  return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, WireLayoutNames& names) {
  argument.beginStructure();
  argument >> names.shortName >> names.displayName >> names.longName;
  argument.endStructure();
  return argument;
}

}  // namespace vexilo::test

Q_DECLARE_METATYPE(vexilo::test::WireLayoutNames)

namespace vexilo::test {

// How a stand-in answers one method.
enum class Answer { proper, wrongType, error };

// One object of a service on its own thread; registered on `bus` under
// `service` at `path` until destroyed.
class StandIn : public QDBusVirtualObject {
 public:
  StandIn(QDBusConnection bus, const char* service, const QString& path)
      : bus_(std::move(bus)), service_(QString::fromUtf8(service)), path_(path) {}
  ~StandIn() override { stop(); }

  bool start() {
    thread_.start();
    moveToThread(&thread_);
    return bus_.registerVirtualObject(path_, this, QDBusConnection::SingleNode) &&
           bus_.registerService(service_);
  }
  // The name goes away, as when the real service exits.
  void stop() {
    if (!thread_.isRunning()) {
      return;
    }
    bus_.unregisterService(service_);
    bus_.unregisterObject(path_);
    thread_.quit();
    thread_.wait();
  }
  QString introspect(const QString&) const override { return {}; }

  void emitSignal(const QString& path, const char* interface, const char* name,
                  const QList<QVariant>& arguments) {
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QString::fromUtf8(interface), QString::fromUtf8(name));
    signal.setArguments(arguments);
    bus_.send(signal);
  }

 protected:
  static QDBusMessage failed(const QDBusMessage& call) {
    return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                 QStringLiteral("stand-in told to fail"));
  }

  QDBusConnection bus_;
  std::mutex mutex_;

 private:
  QString service_;
  QString path_;
  QThread thread_;
};

// org.kde.keyboard /Layouts, org.kde.KeyboardLayouts.
class KeyboardStandIn final : public StandIn {
 public:
  explicit KeyboardStandIn(QDBusConnection bus)
      : StandIn(std::move(bus), platform::kde::kKeyboardService,
                QString::fromUtf8(platform::kde::kKeyboardPath)) {
    qDBusRegisterMetaType<WireLayoutNames>();
    qDBusRegisterMetaType<QList<WireLayoutNames>>();
  }
  // Off the bus before the members its thread reads go.
  ~KeyboardStandIn() override { stop(); }

  void setLayouts(std::vector<WireLayoutNames> layouts, unsigned current) {
    std::lock_guard lock(mutex_);
    layouts_ = std::move(layouts);
    current_ = current;
  }
  // What getLayout reports instead of the real index (out of range, say).
  void reportIndex(unsigned index) {
    std::lock_guard lock(mutex_);
    reported_ = index;
  }
  void answerList(Answer answer) {
    std::lock_guard lock(mutex_);
    list_ = answer;
  }
  void answerIndex(Answer answer) {
    std::lock_guard lock(mutex_);
    index_ = answer;
  }
  void answerSet(Answer answer) {
    std::lock_guard lock(mutex_);
    set_ = answer;
  }
  unsigned current() {
    std::lock_guard lock(mutex_);
    return current_;
  }

  void emitLayoutChanged(const QVariant& index) { emitKeyboardSignal("layoutChanged", {index}); }
  void emitLayoutListChanged() { emitKeyboardSignal("layoutListChanged", {}); }

  bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
    if (call.interface() != QLatin1String(platform::kde::kKeyboardInterface)) {
      return false;
    }
    std::unique_lock lock(mutex_);
    QDBusMessage reply;
    std::optional<unsigned> changedTo;
    if (call.member() == QLatin1String("getLayoutsList")) {
      reply = list_ == Answer::error ? failed(call)
              : list_ == Answer::wrongType
                  ? call.createReply(QStringList{"us", "ru"})
                  : call.createReply(QVariant::fromValue(
                        QList<WireLayoutNames>(layouts_.begin(), layouts_.end())));
    } else if (call.member() == QLatin1String("getLayout")) {
      unsigned index = reported_.value_or(current_);
      reply = index_ == Answer::error       ? failed(call)
              : index_ == Answer::wrongType ? call.createReply(QString::number(index))
                                            : call.createReply(index);
    } else if (call.member() == QLatin1String("setLayout") &&
               call.signature() == QLatin1String("u")) {
      unsigned index = call.arguments().at(0).toUInt();
      bool done = index < layouts_.size();
      if (done && index != current_) {
        current_ = index;
        changedTo = index;
      }
      reply = set_ == Answer::error       ? failed(call)
              : set_ == Answer::wrongType ? call.createReply(QStringLiteral("true"))
                                          : call.createReply(done);
    } else {
      return false;
    }
    lock.unlock();
    connection.send(reply);
    // As KWin does: the change is announced after the answer.
    if (changedTo) {
      emitLayoutChanged(*changedTo);
    }
    return true;
  }

 private:
  void emitKeyboardSignal(const char* name, const QList<QVariant>& arguments) {
    emitSignal(QString::fromUtf8(platform::kde::kKeyboardPath), platform::kde::kKeyboardInterface,
               name, arguments);
  }

  std::vector<WireLayoutNames> layouts_;
  unsigned current_ = 0;
  std::optional<unsigned> reported_;
  Answer list_ = Answer::proper;
  Answer index_ = Answer::proper;
  Answer set_ = Answer::proper;
};

// org.kde.kglobalaccel /kglobalaccel, org.kde.KGlobalAccel, and the signals
// of the component object it hands out.
class GlobalAccelStandIn final : public StandIn {
 public:
  static inline const QString kComponentPath = QStringLiteral("/component/vexilo");

  explicit GlobalAccelStandIn(QDBusConnection bus)
      : StandIn(std::move(bus), platform::kde::kGlobalAccelService,
                QString::fromUtf8(platform::kde::kGlobalAccelPath)) {}
  ~GlobalAccelStandIn() override { stop(); }

  // setShortcut: proper binds what is asked; wrongType answers a string;
  // error fails; `refuse` answers an empty list (the keys are taken).
  void answerSetShortcut(Answer answer, bool refuse = false) {
    std::lock_guard lock(mutex_);
    setShortcut_ = answer;
    refuse_ = refuse;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void emitShortcut(const char* name, const QString& component = QStringLiteral("vexilo"),
                    const QString& action = QStringLiteral("switch-layout")) {
    emitSignal(kComponentPath, platform::kde::kGlobalAccelComponentInterface, name,
               {component, action, QVariant::fromValue(qlonglong(1234))});
  }
  void pressed() { emitShortcut("globalShortcutPressed"); }
  void released() { emitShortcut("globalShortcutReleased"); }

  bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
    if (call.interface() != QLatin1String(platform::kde::kGlobalAccelInterface)) {
      return false;
    }
    std::lock_guard lock(mutex_);
    const QList<QVariant> arguments = call.arguments();
    std::string record = call.member().toStdString();
    if (!arguments.isEmpty() && arguments.at(0).canConvert<QStringList>()) {
      record += " " + arguments.at(0).toStringList().join(',').toStdString();
    } else if (!arguments.isEmpty()) {
      record += " " + arguments.at(0).toString().toStdString();
    }
    QDBusMessage reply;
    if (call.member() == QLatin1String("doRegister")) {
      reply = call.createReply();
    } else if (call.member() == QLatin1String("unregister") &&
               call.signature() == QLatin1String("ss")) {
      record += " " + arguments.at(1).toString().toStdString();
      reply = call.createReply(true);
    } else if (call.member() == QLatin1String("setShortcut") &&
               call.signature() == QLatin1String("asaiu")) {
      QList<int> keys = qdbus_cast<QList<int>>(arguments.at(1));
      for (int key : keys) {
        record += " key=" + std::to_string(key);
      }
      record += " flags=" + std::to_string(arguments.at(2).toUInt());
      reply = setShortcut_ == Answer::error       ? failed(call)
              : setShortcut_ == Answer::wrongType ? call.createReply(QStringLiteral("Meta+Space"))
              : refuse_ ? call.createReply(QVariant::fromValue(QList<int>{}))
                        : call.createReply(QVariant::fromValue(keys));
    } else if (call.member() == QLatin1String("getComponent")) {
      reply = call.createReply(QVariant::fromValue(QDBusObjectPath(kComponentPath)));
    } else {
      return false;
    }
    calls_.push_back(record);
    connection.send(reply);
    return true;
  }

 private:
  Answer setShortcut_ = Answer::proper;
  bool refuse_ = false;
  std::vector<std::string> calls_;
};

}  // namespace vexilo::test
