#include "platform/qt/QtDock.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <string>

#include "platform/qt/QtStatusBar.h"

namespace vexilo::platform::qt {

namespace {

// The flag inside the window, larger than in the tray.
constexpr Size kPictureBox{72.0, 50.0};
constexpr const char* kMenuButtonTitle = "Меню";

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The fallback stays while no tray shows the flag: the user's close only
// puts it away into the taskbar. The application's own quit closes every
// window first and gives up if one refuses, so that close goes through.
class DockWindow final : public QWidget {
 public:
  DockWindow() : QWidget(nullptr, Qt::Window) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (!event->spontaneous()) {
      event->accept();
      return;
    }
    event->ignore();
    showMinimized();
  }
};

}  // namespace

QtDock::QtDock(QtGraphics& graphics, DockWindowMade windowMade)
    : graphics_(graphics), windowMade_(std::move(windowMade)) {}

QtDock::~QtDock() = default;

void QtDock::makeWindow() {
  window_ = std::make_unique<DockWindow>();
  auto* layout = new QVBoxLayout(window_.get());
  picture_ = new QLabel(window_.get());
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setMinimumSize(static_cast<int>(kPictureBox.width),
                           static_cast<int>(kPictureBox.height));
  name_ = new QLabel(window_.get());
  name_->setAlignment(Qt::AlignCenter);
  name_->setTextFormat(Qt::PlainText);
  button_ = new QPushButton(QString::fromUtf8(kMenuButtonTitle), window_.get());
  QObject::connect(button_, &QPushButton::clicked, button_, [this] {
    auto menu = std::dynamic_pointer_cast<QtMenu>(menu_);
    if (!menu) {
      return;
    }
    menu->qmenu()->popup(button_->mapToGlobal(QPoint(0, button_->height())));
  });
  layout->addWidget(picture_);
  layout->addWidget(name_);
  layout->addWidget(button_);
  window_->setMinimumWidth(220);
  window_->winId();
  if (windowMade_) {
    windowMade_(*window_);
  }
}

void QtDock::showInDock(const DockContent& content) {
  bool first = !window_;
  if (first) {
    makeWindow();
  }
  menu_ = content.menu;
  window_->setWindowTitle(qtString(content.title));
  if (auto* image = dynamic_cast<const QtImage*>(content.image.get())) {
    window_->setWindowIcon(QIcon(QPixmap::fromImage(image->pixels())));
  }
  // Drawn afresh at the window's size rather than scaled up from the tray's
  // small picture, which would come out blurred.
  Size measured = graphics_.measureText(content.title, 200);
  if (measured.width > 0 && measured.height > 0) {
    double fit =
        200 * std::min(kPictureBox.height / measured.height, kPictureBox.width / measured.width);
    if (auto picture = std::dynamic_pointer_cast<const QtImage>(
            graphics_.textImage(content.title, fit, kPictureBox))) {
      picture_->setPixmap(QPixmap::fromImage(picture->pixels()));
    }
  }
  name_->setText(qtString(content.text));
  if (first || hidden_) {
    hidden_ = false;
    window_->show();
  }
}

void QtDock::hideFromDock() {
  if (!window_ || hidden_) {
    return;
  }
  hidden_ = true;
  window_->hide();
}

std::vector<Screen> QtScreens::screens() {
  return qtScreens();
}

}  // namespace vexilo::platform::qt
