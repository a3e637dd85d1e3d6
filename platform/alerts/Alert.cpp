#include "platform/alerts/Alert.h"

#include <mutex>
#include <utility>

namespace vexilo::platform {

namespace {

struct Installed {
  std::mutex mutex;
  AlertPresenter presenter;
  AlertScheduler scheduler;
};

Installed& installed() {
  static Installed value;
  return value;
}

}  // namespace

void setAlertPresenter(AlertPresenter presenter) {
  std::lock_guard lock(installed().mutex);
  installed().presenter = std::move(presenter);
}

void setAlertScheduler(AlertScheduler scheduler) {
  std::lock_guard lock(installed().mutex);
  installed().scheduler = std::move(scheduler);
}

int presentAlert(const Alert& alert) {
  AlertPresenter presenter;
  {
    std::lock_guard lock(installed().mutex);
    presenter = installed().presenter;
  }
  // Called outside the lock: a modal alert runs an event loop, and work done
  // there may install or present alerts itself.
  if (!presenter) {
    return -1;
  }
  return presenter(alert);
}

void presentAlertLater(Alert alert) {
  AlertScheduler scheduler;
  {
    std::lock_guard lock(installed().mutex);
    scheduler = installed().scheduler;
  }
  if (!scheduler) {
    presentAlert(alert);
    return;
  }
  scheduler([alert = std::move(alert)] { presentAlert(alert); });
}

}  // namespace vexilo::platform
