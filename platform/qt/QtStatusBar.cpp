#include "platform/qt/QtStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEvent>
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
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace vexilo::platform::qt {

namespace {

// The box the placeholder title is fitted into: the flag's own size.
constexpr Size kIconBox{32.0, 22.0};

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void updateMenu(QMenu* menu, const std::vector<MenuItem>& items);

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

// An entry with an action of its own. It carries the entry it shows, so an
// update in place replaces what a choice calls, not the action the user may
// have highlighted.
class ItemAction final : public QAction {
 public:
  explicit ItemAction(QMenu* menu) : QAction(menu), menu_(menu) {
    // A copy travels with the call, which is queued on the application, not
    // on the action: the menu may be changed (and the action deleted) by the
    // very call it triggers.
    QObject::connect(this, &QAction::triggered, this, [this] {
      if (!item_.action) {
        return;
      }
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [item = item_] { item.action(item); },
          Qt::QueuedConnection);
    });
  }

  void show(const MenuItem& item) {
    setText(qtString(item.title));
    setEnabled(item.enabled);
    // A checkable action is what draws the empty box, here and in the menu
    // a StatusNotifierItem host is given (its toggle-type).
    setCheckable(item.state == MenuItemState::on ||
                 (item.isToggle && item.state == MenuItemState::off));
    setChecked(item.state == MenuItemState::on);
    // A new icon is announced as a change even when it looks the same: set
    // it only when the state turns mixed or stops being mixed.
    bool wasMixed = item_.state == MenuItemState::mixed;
    if (item.state == MenuItemState::mixed && !wasMixed) {
      setIcon(mixedStateIcon(menu_));
      setIconVisibleInMenu(true);
    } else if (item.state != MenuItemState::mixed && wasMixed) {
      setIcon(QIcon());
    }
    setToolTip(item.toolTip ? qtString(*item.toolTip) : QString());
    item_ = item;
  }

 private:
  QMenu* menu_;
  // Until the first show: an entry without a mark.
  MenuItem item_;
};

enum class EntryKind { separator, submenu, item };

EntryKind kindOf(const MenuItem& item) {
  if (item.isSeparator) {
    return EntryKind::separator;
  }
  return item.submenu.empty() ? EntryKind::item : EntryKind::submenu;
}

std::optional<EntryKind> kindOf(QAction* action) {
  if (action->isSeparator()) {
    return EntryKind::separator;
  }
  if (action->menu<QMenu*>() != nullptr) {
    return EntryKind::submenu;
  }
  if (dynamic_cast<ItemAction*>(action) != nullptr) {
    return EntryKind::item;
  }
  return std::nullopt;
}

void addEntry(QMenu* menu, const MenuItem& item) {
  switch (kindOf(item)) {
    case EntryKind::separator:
      menu->addSeparator();
      return;
    case EntryKind::submenu: {
      QMenu* submenu = menu->addMenu(qtString(item.title));
      submenu->setEnabled(item.enabled);
      submenu->setToolTipsVisible(true);
      updateMenu(submenu, item.submenu);
      return;
    }
    case EntryKind::item: {
      auto* action = new ItemAction(menu);
      action->show(item);
      menu->addAction(action);
      return;
    }
  }
}

void updateEntry(QAction* action, const MenuItem& item) {
  if (QMenu* submenu = action->menu<QMenu*>()) {
    submenu->setTitle(qtString(item.title));
    submenu->setEnabled(item.enabled);
    updateMenu(submenu, item.submenu);
    return;
  }
  if (auto* entry = dynamic_cast<ItemAction*>(action)) {
    entry->show(item);
  }
}

// Each entry is taken out of its menu before it goes: the entries a tray host
// is given for the items (dbusmenu) are freed when an item is removed, not
// when its menu is deleted. A submenu is its own action's owner.
void removeEntry(QMenu* menu, QAction* action) {
  QMenu* submenu = action->menu<QMenu*>();
  if (submenu != nullptr) {
    for (QAction* inner : submenu->actions()) {
      removeEntry(submenu, inner);
    }
  }
  menu->removeAction(action);
  if (submenu != nullptr) {
    submenu->deleteLater();
  } else if (action->parent() == menu) {
    action->deleteLater();
  }
}

// Brings the menu to the entries where it stands: each entry whose kind is
// unchanged keeps its action, so an open menu keeps its highlight and a tray
// host's exported entry its id; from the first change of kind on, the
// entries are replaced.
void updateMenu(QMenu* menu, const std::vector<MenuItem>& items) {
  QList<QAction*> actions = menu->actions();
  std::size_t kept = 0;
  while (kept < items.size() && kept < static_cast<std::size_t>(actions.size()) &&
         kindOf(actions[static_cast<qsizetype>(kept)]) == kindOf(items[kept])) {
    updateEntry(actions[static_cast<qsizetype>(kept)], items[kept]);
    ++kept;
  }
  for (qsizetype i = static_cast<qsizetype>(kept); i < actions.size(); ++i) {
    removeEntry(menu, actions[i]);
  }
  for (std::size_t i = kept; i < items.size(); ++i) {
    addEntry(menu, items[i]);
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
  updateMenu(menu_.get(), {});
}

// Qt menus never enable items on their own; each item shows its own flag.
void QtMenu::setAutoenablesItems(bool) {}

void QtMenu::setDelegate(std::weak_ptr<MenuDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void QtMenu::setItems(std::vector<MenuItem> items) {
  updateMenu(menu_.get(), items);
}

namespace {

// An XEmbed tray gives each icon the height of its row and the width the
// icon's window asks for; the toolkit's icon window asks for 22 pixels,
// where a flag, wider than high, fills only 16 of the row's height. Each
// time the host sizes the window, this asks for a width at which the flag's
// box fills the height the host gave: 30 pixels in a 22-pixel panel, 44 in
// a 32-pixel one. A tray that lays icons out in a column gives the width
// itself and is left alone, as is a host that keeps its cells square.
class TrayCellWidener final : public QObject {
 public:
  explicit TrayCellWidener(TrayOrientation verticalTray) : verticalTray_(std::move(verticalTray)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The receiver is looked at before the event: events that other threads
    // post to the main loop's object (not a widget) are handed over under
    // that object's own lock, and only it may read them.
    if (watched->isWidgetType() && event->type() == QEvent::Resize &&
        qstrcmp(watched->metaObject()->className(), "QSystemTrayIconSys") == 0) {
      widen(static_cast<QWidget*>(watched));
    }
    return false;
  }

 private:
  void widen(QWidget* icon) const {
    const int height = icon->height();
    if (height <= 0 || (verticalTray_ && verticalTray_())) {
      return;
    }
    const int wanted =
        static_cast<int>(std::ceil(height * kIconBox.width / kIconBox.height - 0.01));
    if (icon->minimumWidth() == wanted) {
      return;
    }
    // Never more height than the host gave: that would be asked for too.
    icon->setMinimumSize(wanted, std::min(icon->minimumHeight(), height));
  }

  TrayOrientation verticalTray_;
};

}  // namespace

QtStatusItem::QtStatusItem(QtGraphics& graphics, WindowLocator locator, bool menuOnContextRequest,
                           TrayOrientation verticalTray, MenuPlacement menuPlacement)
    : graphics_(graphics),
      locator_(std::move(locator)),
      menuPlacement_(std::move(menuPlacement)),
      cellWidener_(std::make_unique<TrayCellWidener>(std::move(verticalTray))),
      tray_(std::make_unique<QSystemTrayIcon>()) {
  // Before the icon's window exists: its first sizing is seen too.
  qApp->installEventFilter(cellWidener_.get());
  // A left click opens the menu too, as a click on the flag should; the
  // toolkit only does that for the right button. A click that comes soon
  // after the previous one (the menu opened, an entry chosen, the flag
  // clicked again) reaches us as a double click: it opens the menu as well.
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                   [this, menuOnContextRequest](QSystemTrayIcon::ActivationReason reason) {
                     bool opens = reason == QSystemTrayIcon::Trigger ||
                                  reason == QSystemTrayIcon::DoubleClick ||
                                  (menuOnContextRequest && reason == QSystemTrayIcon::Context);
                     if (!opens || !menu_) {
                       return;
                     }
                     popUpMenu();
                   });
  updateIcon();
  tray_->show();
}

void QtStatusItem::popUpMenu() {
  if (!menu_) {
    return;
  }
  QMenu* menu = menu_->qmenu();
  if (menuPlacement_) {
    // A window whose size cannot change is one sway floats rather than
    // stretching it over the workspace; the size is the menu's own, taken
    // afresh each time as its entries change.
    menu->setMinimumSize(0, 0);
    menu->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    menu->adjustSize();
    menu->setFixedSize(menu->sizeHint());
    if (menu->windowTitle().isEmpty()) {
      menu->setWindowTitle(QGuiApplication::applicationDisplayName());
    }
  }
  menu->popup(QCursor::pos());
  if (menuPlacement_) {
    placeMenu(0);
  }
}

// The desktop shows the window a moment after it is asked to: the
// placement is tried until it finds it, for a second at most.
void QtStatusItem::placeMenu(int attempt) {
  constexpr int kAttempts = 40;
  constexpr int kIntervalMilliseconds = 25;
  QMenu* menu = menu_ ? menu_->qmenu() : nullptr;
  if (menu == nullptr || !menu->isVisible() || attempt >= kAttempts) {
    return;
  }
  if (menuPlacement_(menu->windowTitle().toStdString(), menu->width(), menu->height())) {
    return;
  }
  QTimer::singleShot(kIntervalMilliseconds, tray_.get(), [this, attempt] { placeMenu(attempt + 1); });
}

QtStatusItem::~QtStatusItem() {
  tray_->hide();
  qApp->removeEventFilter(cellWidener_.get());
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
  // The toolkit learns of a host's end from its own connection, maybe after
  // the check that the end started; the icon window, back on the root
  // window, would still show a place.
  if (!QSystemTrayIcon::isSystemTrayAvailable() || (hosts_ && !hosts_->running())) {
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
  auto item =
      std::make_shared<QtStatusItem>(graphics_, locator_, menuOnContextRequest_, verticalTray_,
                                     menuPlacement_);
  item->setTrayHosts(hosts_);
  last_ = item;
  return item;
}

std::shared_ptr<Menu> QtStatusBar::newMenu() {
  return std::make_shared<QtMenu>();
}

namespace {

constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

}  // namespace

TrayHosts::TrayHosts() : context_(std::make_unique<QObject>()) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    watcher_ = std::make_unique<QDBusServiceWatcher>(
        QString::fromLatin1(kStatusNotifierWatcher), bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, watcher_.get(),
                     [this] {
                       watcherRegistered_ = true;
                       changed();
                     });
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, watcher_.get(),
                     [this] {
                       watcherRegistered_ = false;
                       changed();
                     });
    if (QDBusConnectionInterface* interface = bus.interface()) {
      watcherRegistered_ =
          interface->isServiceRegistered(QString::fromLatin1(kStatusNotifierWatcher)).value();
    }
  }
  reported_ = running();
}

TrayHosts::~TrayHosts() = default;

void TrayHosts::watchOtherHost(
    const std::function<std::unique_ptr<TrayHostWatch>(std::function<void()> changed)>& watch) {
  other_ = watch([this] { changed(); });
  reported_ = running();
}

bool TrayHosts::running() const {
  return watcherRegistered_ || (other_ && other_->running());
}

void TrayHosts::addObserver(std::function<void(bool)> observer) {
  observers_.push_back(std::move(observer));
}

void TrayHosts::changed() {
  if (deliveryQueued_) {
    return;
  }
  deliveryQueued_ = true;
  QMetaObject::invokeMethod(
      context_.get(), [this] { deliver(); }, Qt::QueuedConnection);
}

void TrayHosts::deliver() {
  deliveryQueued_ = false;
  bool now = running();
  if (now == reported_) {
    return;
  }
  reported_ = now;
  for (const auto& observer : observers_) {
    observer(now);
  }
}

}  // namespace vexilo::platform::qt
