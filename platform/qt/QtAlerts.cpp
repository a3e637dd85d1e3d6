/*
 * Turns an Alert into a modal QMessageBox, with its style as the icon and its button titles as
 * buttons, and reports which of those buttons was clicked by its index. presentLater moves the
 * alert into a task on the main loop, which shows it there and drops the answer.
 */
#include "platform/qt/QtAlerts.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <vector>

namespace vexilo::platform::qt {

namespace {

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QMessageBox::Icon iconFor(AlertStyle style) {
  switch (style) {
    case AlertStyle::warning:
      return QMessageBox::Warning;
    case AlertStyle::informational:
      return QMessageBox::Information;
    case AlertStyle::critical:
      return QMessageBox::Critical;
  }
  // Reached only when the style holds a value outside the three named cases.
  return QMessageBox::Warning;
}

}  // namespace

int presentQtAlert(const Alert& alert) {
  QMessageBox box;
  box.setIcon(iconFor(alert.style));
  box.setWindowTitle(qtString(alert.title));
  box.setText(qtString(alert.title));
  box.setInformativeText(qtString(alert.text));
  box.setTextFormat(Qt::PlainText);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, alert.activateApplication);
  std::vector<QAbstractButton*> buttons;
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    // The first button answers Return; the last one answers Escape.
    QMessageBox::ButtonRole role = i == 0                          ? QMessageBox::AcceptRole
                                   : i + 1 == alert.buttons.size() ? QMessageBox::RejectRole
                                                                   : QMessageBox::ActionRole;
    QPushButton* button = box.addButton(qtString(alert.buttons[i]), role);
    if (i == 0) {
      box.setDefaultButton(button);
    }
    buttons.push_back(button);
  }
  if (buttons.empty()) {
    // This fallback button is the only entry in the list, so clicking it gives index 0.
    buttons.push_back(box.addButton(QMessageBox::Ok));
  }
  if (alert.activateApplication) {
    box.show();
    box.raise();
    box.activateWindow();
  }
  box.exec();
  // Matches the clicked button back to its place in the list: with three titles, clicking the
  // middle one returns 1. A box closed without a listed button matches none and gives -1.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void QtAlerts::presentLater(Alert alert) {
  // The moved alert lives inside the task, so the caller's copy may end at once.
  loop_.async([alert = std::move(alert)] { presentQtAlert(alert); });
}

}  // namespace vexilo::platform::qt
