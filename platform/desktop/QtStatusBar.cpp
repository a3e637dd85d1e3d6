#include "platform/desktop/QtStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

namespace vexilo::platform::desktop {

namespace {

// The box the placeholder title is fitted into: the flag's own size.
constexpr Size kIconBox{32.0, 22.0};

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void fillMenu(QMenu* menu, const std::vector<MenuItem>& items);

// The mixed state (neither on nor off) as its own mark: a short bar where a
// check mark would be. Menus have no third check state of their own, and an
// icon is also what a StatusNotifierItem host receives.
QIcon mixedStateIcon(const QMenu* menu) {
  int side = menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu);
  qreal ratio = menu->devicePixelRatioF();
  QPixmap pixmap(QSize(side, side) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor colour = menu->palette().color(QPalette::Active, QPalette::WindowText);
  painter.setPen(QPen(colour, std::max(2.0, side / 8.0), Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(side * 0.25, side * 0.5), QPointF(side * 0.75, side * 0.5));
  return QIcon(pixmap);
}

void addMenuItem(QMenu* menu, const MenuItem& item) {
  if (item.isSeparator) {
    menu->addSeparator();
    return;
  }
  if (!item.submenu.empty()) {
    QMenu* submenu = menu->addMenu(qtString(item.title));
    submenu->setEnabled(item.enabled);
    submenu->setToolTipsVisible(true);
    fillMenu(submenu, item.submenu);
    return;
  }
  QAction* action = menu->addAction(qtString(item.title));
  action->setEnabled(item.enabled);
  switch (item.state) {
    case MenuItemState::on:
      action->setCheckable(true);
      action->setChecked(true);
      break;
    case MenuItemState::mixed:
      action->setIcon(mixedStateIcon(menu));
      action->setIconVisibleInMenu(true);
      break;
    case MenuItemState::off:
      break;
  }
  if (item.toolTip) {
    action->setToolTip(qtString(*item.toolTip));
  }
  if (item.action) {
    // A copy travels with the call, which is queued on the application, not
    // on the action: the menu may be rebuilt (and the action deleted) by
    // the very call it triggers.
    QObject::connect(
        action, &QAction::triggered, QCoreApplication::instance(), [item] { item.action(item); },
        Qt::QueuedConnection);
  }
}

// clear() deletes a menu's actions but not the submenus it made for them
// (they are its children): without deleting them every rebuild would leave
// one behind. Each submenu is emptied first: the entries a tray host is
// given for the items (dbusmenu) are freed when an item is removed, not
// when its menu is deleted.
void emptyMenu(QMenu* menu) {
  QList<QMenu*> submenus = menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
  menu->clear();
  for (QMenu* submenu : submenus) {
    emptyMenu(submenu);
    submenu->deleteLater();
  }
}

void fillMenu(QMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    addMenuItem(menu, item);
  }
}

}  // namespace

Rect bottomLeftRect(double x, double y, double width, double height, double primaryHeight) {
  return {x, primaryHeight - (y + height), width, height};
}

std::vector<Screen> qtScreens() {
  std::vector<Screen> screens;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) {
    return screens;
  }
  QRect top = primary->geometry();
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect g = screen->geometry();
    Screen entry;
    entry.frame = bottomLeftRect(g.x(), g.y(), g.width(), g.height(), top.y() + top.height());
    screens.push_back(entry);
  }
  return screens;
}

QtMenu::QtMenu() : menu_(std::make_unique<QMenu>()) {
  menu_->setToolTipsVisible(true);
  QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] {
    if (auto delegate = delegate_.lock()) {
      delegate->menuNeedsUpdate(*this);
    }
  });
}

QtMenu::~QtMenu() {
  emptyMenu(menu_.get());
}

// Qt menus never enable items on their own; each item shows its own flag.
void QtMenu::setAutoenablesItems(bool) {}

void QtMenu::setDelegate(std::weak_ptr<MenuDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void QtMenu::removeAllItems() {
  emptyMenu(menu_.get());
}

void QtMenu::addItem(MenuItem item) {
  addMenuItem(menu_.get(), item);
}

QtStatusItem::QtStatusItem(QtGraphics& graphics, WindowLocator locator, bool menuOnContextRequest)
    : graphics_(graphics),
      locator_(std::move(locator)),
      tray_(std::make_unique<QSystemTrayIcon>()) {
  // A left click opens the menu too, as a click on the flag should; the
  // toolkit only does that for the right button.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this, menuOnContextRequest](QSystemTrayIcon::ActivationReason reason) {
                     bool opens = reason == QSystemTrayIcon::Trigger ||
                                  (menuOnContextRequest && reason == QSystemTrayIcon::Context);
                     if (!opens || !menu_) {
                       return;
                     }
                     menu_->qmenu()->popup(QCursor::pos());
                   });
  updateIcon();
  tray_->show();
}

QtStatusItem::~QtStatusItem() {
  tray_->hide();
}

// The tray keeps no positions of its own that a name could restore.
void QtStatusItem::setAutosaveName(const std::string&) {}

void QtStatusItem::setVisible(bool visible) {
  // Hiding takes the icon out of the tray; showing asks the host to dock it
  // again, so a host that lost it (or has just appeared) places it afresh.
  tray_->hide();
  if (visible) {
    tray_->show();
  }
}

void QtStatusItem::setMenu(std::shared_ptr<Menu> menu) {
  menu_ = std::dynamic_pointer_cast<QtMenu>(menu);
  tray_->setContextMenu(menu_ ? menu_->qmenu() : nullptr);
}

void QtStatusItem::setTitle(const std::string& title) {
  title_ = title;
  updateIcon();
}

void QtStatusItem::setImage(std::shared_ptr<const Image> image) {
  image_ = std::move(image);
  updateIcon();
}

// A tray icon shows its picture alone in any case.
void QtStatusItem::setImageOnly() {}

void QtStatusItem::setToolTip(const std::string& toolTip) {
  tray_->setToolTip(qtString(toolTip));
}

namespace {

// The icon's own window inside an XEmbed tray, if it has one now.
QWidget* trayIconWidget() {
  QWidget* icon = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() &&
        qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) {
      icon = widget;
    }
  }
  return icon;
}

}  // namespace

std::optional<Rect> QtStatusItem::windowFrame() {
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr || !locator_) {
    return std::nullopt;
  }
  // No XEmbed tray manager and no StatusNotifierItem watcher: nobody shows
  // the icon, which is as good as an item given no room at all.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return Rect{0, 0, 0, 0};
  }
  // In an XEmbed tray the icon is a window of ours that the tray host has
  // reparented; the toolkit reports its position relative to that parent,
  // so the server is asked where it really is. A StatusNotifierItem host
  // draws the icon itself and tells nobody where: no window then.
  QWidget* icon = trayIconWidget();
  if (icon == nullptr) {
    return std::nullopt;
  }
  std::optional<std::pair<int, int>> origin = locator_(icon->winId());
  if (!origin) {
    return std::nullopt;
  }
  double ratio = icon->devicePixelRatioF();
  QRect screen = primary->geometry();
  return bottomLeftRect(origin->first / ratio, origin->second / ratio, icon->width(),
                        icon->height(), screen.y() + screen.height());
}

double QtStatusItem::boundsHeight() {
  QWidget* icon = trayIconWidget();
  return icon != nullptr ? icon->height() : 0;
}

void QtStatusItem::updateIcon() {
  // A tray icon is a picture only: the title (the placeholder before the
  // first flag) is drawn as one when there is no image.
  std::shared_ptr<const Image> shown = image_;
  if (!shown && !title_.empty()) {
    Size measured = graphics_.measureText(title_, 200);
    if (measured.width > 0 && measured.height > 0) {
      double fit =
          200 * std::min(kIconBox.height / measured.height, kIconBox.width / measured.width);
      shown = graphics_.textImage(title_, fit, kIconBox);
    }
  }
  if (!shown) {
    shown = graphics_.emptyImage(kIconBox);
  }
  shown_ = shown;
  // The host asks for the exact size it shows (an XEmbed tray paints at its
  // icon window's size; a StatusNotifierItem host picks from the offered
  // sizes), so the flag is never scaled a second time.
  auto qtImage = std::dynamic_pointer_cast<const QtImage>(shown);
  tray_->setIcon(qtImage ? QIcon(new ImageIconEngine(std::move(qtImage))) : QIcon());
  if (iconObserver_) {
    iconObserver_();
  }
}

std::shared_ptr<StatusItem> QtStatusBar::statusItem(double) {
  auto item = std::make_shared<QtStatusItem>(graphics_, locator_, menuOnContextRequest_);
  last_ = item;
  return item;
}

std::shared_ptr<Menu> QtStatusBar::newMenu() {
  return std::make_shared<QtMenu>();
}

}  // namespace vexilo::platform::desktop
