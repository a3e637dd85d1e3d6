// Wake from sleep, as systemd-logind announces it on the system bus
// (PrepareForSleep(false)). Without a system bus nothing is ever reported.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

namespace vexilo::platform::qt {

class WakeWatcher final : public QObject {
  Q_OBJECT

 public:
  WakeWatcher();
  void addObserver(std::function<void()> observer);

 private slots:
  void prepareForSleep(bool sleeping);

 private:
  bool connected_ = false;
  std::vector<std::function<void()>> observers_;
};

// The one watcher of the process, made on first use.
WakeWatcher& sharedWakeWatcher();

}  // namespace vexilo::platform::qt
