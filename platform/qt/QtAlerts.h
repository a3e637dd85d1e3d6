// Modal alerts as Qt message boxes.
#pragma once

#include "platform/alerts/Alert.h"
#include "platform/interactive/MainLoop.h"

namespace vexilo::platform::qt {

// The chosen button's index in the alert's list (0 for an alert without
// buttons, which shows one "OK" of its own); -1 when closed otherwise.
int presentQtAlert(const Alert& alert);

// Alerts as Qt message boxes; a later one waits for `loop`.
class QtAlerts final : public Alerts {
 public:
  explicit QtAlerts(MainLoop& loop) : loop_(loop) {}
  int present(const Alert& alert) override { return presentQtAlert(alert); }
  void presentLater(Alert alert) override;

 private:
  MainLoop& loop_;
};

}  // namespace vexilo::platform::qt
