// Hands D-Bus signals to a function as whole messages, so that the caller
// checks their signature itself instead of trusting the sender's types.
#pragma once

#include <QDBusMessage>
#include <QObject>
#include <functional>
#include <utility>

namespace vexilo::platform::kde {

class BusMessageRelay final : public QObject {
  Q_OBJECT

 public:
  explicit BusMessageRelay(std::function<void(const QDBusMessage&)> handler)
      : handler_(std::move(handler)) {}

 public Q_SLOTS:
  void relay(const QDBusMessage& message) { handler_(message); }

 private:
  std::function<void(const QDBusMessage&)> handler_;
};

}  // namespace vexilo::platform::kde
