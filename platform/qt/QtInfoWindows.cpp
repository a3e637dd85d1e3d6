#include "platform/qt/QtInfoWindows.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <cmath>

namespace vexilo::platform::qt {

namespace {

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A frame given with the origin at the bottom left of a content area of
// `height`, as a widget rectangle (origin top left).
QRect topLeftFrame(const Rect& frame, double height) {
  return QRect(static_cast<int>(std::lround(frame.x)),
               static_cast<int>(std::lround(height - frame.y - frame.height)),
               static_cast<int>(std::lround(frame.width)),
               static_cast<int>(std::lround(frame.height)));
}

}  // namespace

QtInfoWindow::QtInfoWindow(const InfoWindowContent& content, std::function<void()> buttonAction)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint |
                                                     Qt::WindowStaysOnTopHint)) {
  QWidget* window = window_.get();
  window->setWindowTitle(qtString(content.title));
  int width = static_cast<int>(std::lround(content.contentSize.width));
  int height = static_cast<int>(std::lround(content.contentSize.height));
  window->setFixedSize(width, height);

  auto* label = new QLabel(qtString(content.text), window);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);
  // Selectable with the mouse, so that an address a notice shows can be
  // copied; not by keyboard, which would take the focus from the button.
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setGeometry(topLeftFrame(content.labelFrame, content.contentSize.height));

  auto* button = new QPushButton(qtString(content.buttonTitle), window);
  button->setGeometry(topLeftFrame(content.buttonFrame, content.contentSize.height));
  button->setDefault(true);
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(buttonAction)] {
    if (action) {
      action();
    }
  });

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->availableGeometry();
    window->move(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2);
  }
  window->show();
  raise();
}

QtInfoWindow::~QtInfoWindow() {
  // The last handle may go while the window's own button signal is being
  // delivered (its action closes the window); the widget goes later.
  window_->hide();
  window_.release()->deleteLater();
}

void QtInfoWindow::close() {
  window_->hide();
}

void QtInfoWindow::raise() {
  if (!window_->isVisible()) {
    return;
  }
  window_->raise();
  window_->activateWindow();
}

std::shared_ptr<InfoWindow> QtInfoWindows::openInfoWindow(const InfoWindowContent& content,
                                                          std::function<void()> buttonAction) {
  auto window = std::make_shared<QtInfoWindow>(content, std::move(buttonAction));
  last_ = window;
  return window;
}

void QtInfoWindows::raiseOpenWindow() {
  if (auto window = last_.lock()) {
    window->raise();
  }
}

}  // namespace vexilo::platform::qt
