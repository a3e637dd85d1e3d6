// The taskbar fallback and the screens, on Qt: a regular application's one
// small window with the flag, and Qt's screens in bottom-left coordinates.
#pragma once

#include <functional>
#include <memory>

#include "platform/interactive/Dock.h"
#include "platform/interactive/Screens.h"
#include "platform/qt/QtGraphics.h"

class QLabel;
class QPushButton;
class QWidget;

namespace vexilo::platform::qt {

// Runs once on the dock's window as soon as it has its native window (on
// X11 it gets a WM_CLASS instance name of its own there).
using DockWindowMade = std::function<void(QWidget& window)>;

class QtDock final : public Dock {
 public:
  explicit QtDock(QtGraphics& graphics, DockWindowMade windowMade = nullptr);
  ~QtDock() override;
  void showInDock(const DockContent& content) override;
  void hideFromDock() override;

  QWidget* window() const { return window_.get(); }

 private:
  void makeWindow();

  QtGraphics& graphics_;
  DockWindowMade windowMade_;
  std::unique_ptr<QWidget> window_;
  QLabel* picture_ = nullptr;
  QLabel* name_ = nullptr;
  QPushButton* button_ = nullptr;
  std::shared_ptr<Menu> menu_;
  bool hidden_ = false;
};

class QtScreens final : public Screens {
 public:
  std::vector<Screen> screens() override;
};

}  // namespace vexilo::platform::qt
