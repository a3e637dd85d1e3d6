// The tray item over QSystemTrayIcon (XEmbed tray or StatusNotifierItem,
// whichever the desktop offers) and its menu over QMenu.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/Screens.h"
#include "platform/interactive/StatusBar.h"
#include "platform/qt/QtGraphics.h"

class QDBusServiceWatcher;
class QObject;
class QMenu;
class QSystemTrayIcon;

namespace vexilo::platform::qt {

class QtMenu final : public Menu {
 public:
  QtMenu();
  ~QtMenu() override;

  void setAutoenablesItems(bool autoenables) override;
  void setDelegate(std::weak_ptr<MenuDelegate> delegate) override;
  void setItems(std::vector<MenuItem> items) override;

  QMenu* qmenu() const { return menu_.get(); }

 private:
  std::unique_ptr<QMenu> menu_;
  std::weak_ptr<MenuDelegate> delegate_;
};

// Where a native window is on the screen: its top-left corner in root
// window coordinates (device pixels), if the window system can tell.
using WindowLocator = std::function<std::optional<std::pair<int, int>>(unsigned long window)>;
// Whether the XEmbed tray lays its icons out in a column; none: in a row.
using TrayOrientation = std::function<bool()>;
// Where the menu opens as a window of its own (sway), puts the window of
// that title and size in its place; false while the desktop does not show
// the window yet. None where the desktop places menus itself.
using MenuPlacement = std::function<bool(const std::string& title, int width, int height)>;

class TrayHosts;

class QtStatusItem final : public StatusItem, public StatusButton {
 public:
  // `menuOnContextRequest`: open the menu also when the host asks for a
  // context menu (a StatusNotifierItem host that cannot show the exported
  // menu itself, such as swaybar 1.7, asks so on a right click).
  QtStatusItem(QtGraphics& graphics, WindowLocator locator, bool menuOnContextRequest = false,
               TrayOrientation verticalTray = nullptr, MenuPlacement menuPlacement = nullptr);
  ~QtStatusItem() override;

  // StatusItem
  void setAutosaveName(const std::string& name) override;
  void setVisible(bool visible) override;
  StatusButton* button() override { return this; }
  void setMenu(std::shared_ptr<Menu> menu) override;
  void popUpMenu() override;

  // StatusButton
  void setTitle(const std::string& title) override;
  void setImage(std::shared_ptr<const Image> image) override;
  void setImageOnly() override;
  void setToolTip(const std::string& toolTip) override;
  std::optional<Rect> windowFrame() override;
  std::shared_ptr<const Image> currentImage() const override { return image_; }
  std::string currentTitle() const override { return title_; }
  double boundsHeight() override;

  // The session's tray hosts as this process follows them: without one the
  // item has no place, whatever the toolkit has not yet noticed.
  void setTrayHosts(std::shared_ptr<const TrayHosts> hosts) { hosts_ = std::move(hosts); }

  // Called after every change of the shown icon (a benchmark's mark).
  void setIconObserver(std::function<void()> observer) { iconObserver_ = std::move(observer); }
  const std::shared_ptr<const Image>& shownImage() const { return shown_; }

 private:
  void updateIcon();
  void placeMenu(int attempt);

  QtGraphics& graphics_;
  WindowLocator locator_;
  MenuPlacement menuPlacement_;
  // Asks an XEmbed tray for a cell as wide as the flag needs (see the .cpp).
  std::unique_ptr<QObject> cellWidener_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::shared_ptr<QtMenu> menu_;
  std::string title_;
  std::shared_ptr<const Image> image_;
  std::shared_ptr<const Image> shown_;
  std::function<void()> iconObserver_;
  std::shared_ptr<const TrayHosts> hosts_;
};

// A tray host that the session has beside the StatusNotifierItem watcher,
// followed by the display server's own means (on X11, the XEmbed tray
// manager: see platform/x11/XEmbedTrayHost.h).
class TrayHostWatch {
 public:
  virtual ~TrayHostWatch() = default;
  virtual bool running() const = 0;
};

// The session's tray hosts: a StatusNotifierItem watcher on the session bus
// and, on X11, the XEmbed tray manager. Either one shows the item.
class TrayHosts final {
 public:
  TrayHosts();
  ~TrayHosts();
  TrayHosts(const TrayHosts&) = delete;
  TrayHosts& operator=(const TrayHosts&) = delete;

  // Counts the host that `watch` makes too; `watch` gets what to call each
  // time that host comes or goes.
  void watchOtherHost(
      const std::function<std::unique_ptr<TrayHostWatch>(std::function<void()> changed)>& watch);
  bool running() const;
  void addObserver(std::function<void(bool running)> observer);

 private:
  // Looks again on the main loop: a burst of changes (a panel that hosts
  // both kinds going away) comes to the observers as one.
  void changed();
  void deliver();

  // Queued looks go with it.
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
  bool watcherRegistered_ = false;
  std::unique_ptr<TrayHostWatch> other_;
  bool reported_ = false;
  bool deliveryQueued_ = false;
  std::vector<std::function<void(bool)>> observers_;
};

class QtStatusBar final : public StatusBar {
 public:
  QtStatusBar(QtGraphics& graphics, WindowLocator locator, bool menuOnContextRequest = false,
              TrayOrientation verticalTray = nullptr, MenuPlacement menuPlacement = nullptr)
      : graphics_(graphics),
        locator_(std::move(locator)),
        menuOnContextRequest_(menuOnContextRequest),
        verticalTray_(std::move(verticalTray)),
        menuPlacement_(std::move(menuPlacement)),
        hosts_(std::make_shared<TrayHosts>()) {}
  std::shared_ptr<StatusItem> statusItem(double length) override;
  std::shared_ptr<Menu> newMenu() override;
  bool trayHostRunning() override { return hosts_->running(); }
  void addTrayHostObserver(std::function<void(bool)> observer) override {
    hosts_->addObserver(std::move(observer));
  }
  TrayHosts& trayHosts() { return *hosts_; }
  std::string trayHostPackage() const override { return trayHostPackage_; }
  void setTrayHostPackage(std::string package) { trayHostPackage_ = std::move(package); }

  // The most recent item (for the module's own hooks).
  std::weak_ptr<QtStatusItem> lastItem() const { return last_; }

 private:
  QtGraphics& graphics_;
  WindowLocator locator_;
  bool menuOnContextRequest_;
  TrayOrientation verticalTray_;
  MenuPlacement menuPlacement_;
  std::shared_ptr<TrayHosts> hosts_;
  std::string trayHostPackage_;
  std::weak_ptr<QtStatusItem> last_;
};

// Qt's screens in its order, in bottom-left coordinates; Linux screens have
// no camera housing, so no safe-area inset and no auxiliary areas.
std::vector<Screen> qtScreens();

// Converts a rectangle in the toolkit's screen coordinates (origin top left
// of the primary screen, y down) to origin bottom left, y up.
Rect bottomLeftRect(double x, double y, double width, double height, double primaryHeight);

}  // namespace vexilo::platform::qt
