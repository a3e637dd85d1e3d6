#include "platform/qt/DBusApplicationActions.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <utility>

namespace vexilo::platform::qt {

namespace {

constexpr const char* kInterface = "org.freedesktop.Application";
// The errors callers of this interface already know from GLib's applications.
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kUnknownMethod = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr const char* kNotSupported = "org.freedesktop.DBus.Error.NotSupported";
// A running instance answers at once; one that hangs must not keep the
// second start from ending.
constexpr int kActivateTimeoutMilliseconds = 5000;

// gdbus and other generic callers read the argument types from here.
constexpr const char* kIntrospection =
    "  <interface name=\"org.freedesktop.Application\">\n"
    "    <method name=\"Activate\">\n"
    "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <method name=\"Open\">\n"
    "      <arg type=\"as\" name=\"uris\" direction=\"in\"/>\n"
    "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
    "    </method>\n"
    "    <method name=\"ActivateAction\">\n"
    "      <arg type=\"s\" name=\"action_name\" direction=\"in\"/>\n"
    "      <arg type=\"av\" name=\"parameter\" direction=\"in\"/>\n"
    "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
    "    </method>\n"
    "  </interface>\n";

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

class ApplicationObject final : public QDBusVirtualObject {
 public:
  explicit ApplicationObject(ApplicationActionHandlers handlers)
      : handlers_(std::move(handlers)) {}

  QString introspect(const QString&) const override { return QString::fromLatin1(kIntrospection); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) {
      return false;
    }
    // Introspection and the other standard interfaces are the toolkit's.
    if (message.interface() != QLatin1String(kInterface)) {
      return false;
    }
    const QString method = message.member();
    const QString signature = message.signature();
    if (method == QLatin1String("Activate")) {
      if (signature != QLatin1String("a{sv}")) {
        return answerError(message, connection, kInvalidArgs, "Activate takes a{sv}");
      }
      answer(message, connection);
      runLater(handlers_.activate);
      return true;
    }
    if (method == QLatin1String("ActivateAction")) {
      if (signature != QLatin1String("sava{sv}")) {
        return answerError(message, connection, kInvalidArgs, "ActivateAction takes (sava{sv})");
      }
      const QString name = message.arguments().at(0).toString();
      auto found = handlers_.actions.find(name.toStdString());
      if (found == handlers_.actions.end()) {
        return answerError(message, connection, kInvalidArgs,
                           "there is no action named '" + name + "'");
      }
      const auto parameter = qdbus_cast<QVariantList>(message.arguments().at(1));
      if (!parameter.isEmpty()) {
        return answerError(message, connection, kInvalidArgs,
                           "the action '" + name + "' takes no parameter");
      }
      answer(message, connection);
      runLater(found->second);
      return true;
    }
    if (method == QLatin1String("Open")) {
      return answerError(message, connection, kNotSupported, "this application opens no files");
    }
    return answerError(message, connection, kUnknownMethod,
                       "no method " + method + " in " + QLatin1String(kInterface));
  }

 private:
  static void answer(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.isReplyRequired()) {
      connection.send(message.createReply());
    }
  }
  static bool answerError(const QDBusMessage& message, const QDBusConnection& connection,
                          const char* name, const QString& text) {
    if (message.isReplyRequired()) {
      connection.send(message.createErrorReply(QLatin1String(name), text));
    }
    return true;
  }
  // After the answer has gone: a handler may open a modal window, and the
  // caller must not wait for the user to close it.
  void runLater(const std::function<void()>& handler) {
    if (!handler) {
      return;
    }
    QTimer::singleShot(0, this, handler);
  }

  ApplicationActionHandlers handlers_;
};

DBusApplicationActions::DBusApplicationActions() = default;

DBusApplicationActions::~DBusApplicationActions() {
  if (!object_) {
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(name_);
  bus.unregisterObject(path_);
}

bool DBusApplicationActions::offer(const std::string& identifier,
                                   ApplicationActionHandlers handlers) {
  if (object_) {
    return false;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || bus.interface() == nullptr) {
    return false;
  }
  QString name = qtString(identifier);
  QString path = qtString(applicationObjectPath(identifier));
  auto object = std::make_unique<ApplicationObject>(std::move(handlers));
  // The object first: a caller that sees the name finds it there.
  if (!bus.registerVirtualObject(path, object.get(), QDBusConnection::SingleNode)) {
    return false;
  }
  // Not queued: only the instance that passed the single-instance guard
  // asks, and a later owner would be a process that has already gone on
  // without the name.
  QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
      bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                       QDBusConnectionInterface::DontAllowReplacement);
  if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
    bus.unregisterObject(path);
    return false;
  }
  object_ = std::move(object);
  name_ = name;
  path_ = path;
  return true;
}

bool DBusApplicationActions::activateRunning(const std::string& identifier) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return false;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      qtString(identifier), qtString(applicationObjectPath(identifier)),
      QLatin1String(kInterface), QStringLiteral("Activate"));
  // Only the instance that runs may answer: one the bus started for this
  // call would be yet another instance.
  call.setAutoStartService(false);
  call << QVariantMap();
  QDBusMessage reply = bus.call(call, QDBus::Block, kActivateTimeoutMilliseconds);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace vexilo::platform::qt
