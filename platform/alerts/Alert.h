// Modal alerts, shown by the desktop the indicator runs on.
#pragma once

#include <string>
#include <vector>

namespace vexilo::platform {

// Numbered as the desktop's alert styles are numbered elsewhere: 0 is the
// plain warning.
enum class AlertStyle {
  warning = 0,
  informational = 1,
  critical = 2,
};

struct Alert {
  AlertStyle style = AlertStyle::warning;
  std::string title;
  std::string text;
  // Left to right as the user reads them; the first is the default button.
  std::vector<std::string> buttons;
  // Bring this application in front of whatever is active before showing.
  bool activateApplication = false;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// Where alerts show: the desktop's (Desktop::alerts), handed to what alerts.
class Alerts {
 public:
  // Shows the alert and waits for the user; returns the index of the chosen
  // button, -1 when it was closed otherwise.
  virtual int present(const Alert& alert) = 0;
  // Returns at once; the alert shows once the current event has been
  // handled. The chosen button is not reported.
  virtual void presentLater(Alert alert) = 0;

 protected:
  ~Alerts() = default;
};

}  // namespace vexilo::platform
