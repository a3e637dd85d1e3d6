// Modal alerts, shown by whatever user interface the process has. The desktop
// module installs a presenter when it starts; a process without one (the
// command-line modes) shows nothing and records nothing.
#pragma once

#include <functional>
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

// Shows the alert and waits for the user; returns the index of the chosen
// button.
using AlertPresenter = std::function<int(const Alert&)>;
// Runs a piece of work on the main thread once the current event has been
// handled.
using AlertScheduler = std::function<void(std::function<void()>)>;

// Installs (or, with an empty function, removes) the process's presenter.
void setAlertPresenter(AlertPresenter presenter);
// Installs (or removes) the scheduler used by presentAlertLater.
void setAlertScheduler(AlertScheduler scheduler);

// Shows the alert now; -1 when no presenter is installed.
int presentAlert(const Alert& alert);
// Returns at once; the alert is shown through the scheduler, or at once when
// there is none. The chosen button is not reported.
void presentAlertLater(Alert alert);

}  // namespace vexilo::platform
