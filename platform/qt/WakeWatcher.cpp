#include "platform/qt/WakeWatcher.h"

#include <QDBusConnection>

namespace vexilo::platform::qt {

WakeWatcher::WakeWatcher() = default;

void WakeWatcher::addObserver(std::function<void()> observer) {
  observers_.push_back(std::move(observer));
  if (connected_) {
    return;
  }
  // Connected on first use: the bus is not touched by an indicator that
  // never asks.
  connected_ = QDBusConnection::systemBus().connect(
      "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

void WakeWatcher::prepareForSleep(bool sleeping) {
  if (sleeping) {
    return;
  }
  for (const auto& observer : observers_) {
    observer();
  }
}

WakeWatcher& sharedWakeWatcher() {
  static WakeWatcher* watcher = new WakeWatcher();  // lives with the process
  return *watcher;
}

}  // namespace vexilo::platform::qt
