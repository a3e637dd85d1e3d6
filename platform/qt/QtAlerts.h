// Modal alerts as Qt message boxes, installed for the process while the
// desktop module runs.
#pragma once

#include "platform/alerts/Alert.h"
#include "platform/interactive/MainLoop.h"

namespace vexilo::platform::qt {

// The chosen button's index in the alert's list (0 for an alert without
// buttons, which shows one "OK" of its own); -1 when closed otherwise.
int presentQtAlert(const Alert& alert);

// Installs presentQtAlert and a scheduler over `loop` until the object goes.
class QtAlertsInstallation {
 public:
  explicit QtAlertsInstallation(MainLoop& loop);
  ~QtAlertsInstallation();
  QtAlertsInstallation(const QtAlertsInstallation&) = delete;
  QtAlertsInstallation& operator=(const QtAlertsInstallation&) = delete;
};

}  // namespace vexilo::platform::qt
