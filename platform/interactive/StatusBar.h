// The tray ("status bar") item with its button and menu.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/Geometry.h"
#include "platform/interactive/Graphics.h"

namespace vexilo::platform {

// The item's length chosen by its content.
inline constexpr double variableStatusItemLength = -1.0;

enum class MenuItemState { mixed = -1, off = 0, on = 1 };

// One menu entry as data; the delegate gives a menu all its entries each time
// it opens, and again when what they show changes.
struct MenuItem {
  std::string title;
  bool isSeparator = false;
  bool enabled = true;
  MenuItemState state = MenuItemState::off;
  // A switch the user turns on and off: it shows an empty box while off, so
  // that it reads as one. Other entries show a mark only while on.
  bool isToggle = false;
  std::optional<std::string> toolTip;
  // Value the action reads back from the chosen item.
  std::vector<std::string> representedObject;
  // Called on the main loop with the chosen item; empty: the item has no action.
  std::function<void(const MenuItem&)> action;
  // Non-empty: choosing the item opens these entries.
  std::vector<MenuItem> submenu;

  static MenuItem separator() {
    MenuItem item;
    item.isSeparator = true;
    item.enabled = false;
    return item;
  }
};

class Menu;

class MenuDelegate {
 public:
  virtual ~MenuDelegate() = default;
  // Called on the main loop just before the menu opens; the delegate fills it.
  virtual void menuNeedsUpdate(Menu& menu) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  // With automatic enabling off, each item's `enabled` is exactly what shows.
  virtual void setAutoenablesItems(bool autoenables) = 0;
  // Held weakly: a delegate that is gone is not called.
  virtual void setDelegate(std::weak_ptr<MenuDelegate> delegate) = 0;
  // Replaces the entries. An open menu keeps its place: an entry that is
  // still there at the same position is updated where it stands, so the one
  // the user has highlighted stays highlighted.
  virtual void setItems(std::vector<MenuItem> items) = 0;
};

class StatusButton {
 public:
  virtual ~StatusButton() = default;
  virtual void setTitle(const std::string& title) = 0;
  virtual void setImage(std::shared_ptr<const Image> image) = 0;
  // Show the image alone, without the title beside it.
  virtual void setImageOnly() = 0;
  virtual void setToolTip(const std::string& toolTip) = 0;
  // The button's window frame in screen coordinates (origin bottom left), or
  // nullopt when it has no window (the tray host gives no geometry). With
  // no tray host at all the window has no size.
  virtual std::optional<Rect> windowFrame() = 0;
  // What the button shows now, and the height of its bounds in points.
  virtual std::shared_ptr<const Image> currentImage() const = 0;
  virtual std::string currentTitle() const = 0;
  virtual double boundsHeight() = 0;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // An empty name: none.
  virtual void setAutosaveName(const std::string& name) = 0;
  // Showing the item docks it afresh with the tray host (hide, then show),
  // so that a host that lost it places it again.
  virtual void setVisible(bool visible) = 0;
  // May be null: an item without a button.
  virtual StatusButton* button() = 0;
  virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
  // Opens the attached menu as a click on the button does (on X11 at the
  // pointer); nothing without a menu.
  virtual void popUpMenu() = 0;
};

class StatusBar {
 public:
  virtual ~StatusBar() = default;
  // A new item in the system tray; it stays while the returned handle lives.
  virtual std::shared_ptr<StatusItem> statusItem(double length) = 0;
  // A new empty menu, to attach to an item.
  virtual std::shared_ptr<Menu> newMenu() = 0;
  // Whether the session runs a tray host now, one that could show an item
  // (whether or not it gives it room).
  virtual bool trayHostRunning() = 0;
  // `observer` runs on the main loop each time that answer changes, with
  // the new one: the last host went away, or one appeared.
  virtual void addTrayHostObserver(std::function<void(bool running)> observer) = 0;
  // The package that gives this session a tray host when none runs (GNOME
  // Shell shows items only through an extension); empty where the session
  // needs nothing named.
  virtual std::string trayHostPackage() const { return {}; }
};

}  // namespace vexilo::platform
