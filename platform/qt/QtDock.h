// The taskbar fallback and the screens, on Qt: a regular application's one
// small window with the flag, and Qt's screens in bottom-left coordinates.
#pragma once

#include <memory>

#include "platform/qt/QtGraphics.h"
#include "platform/interactive/Dock.h"
#include "platform/interactive/Screens.h"

class QLabel;
class QPushButton;
class QWidget;

namespace vexilo::platform::desktop {

// The window's WM_CLASS instance name, by which scripts and tests find it.
inline constexpr const char* dockWindowInstanceName = "vexilo-dock";

class QtDock final : public Dock {
 public:
  explicit QtDock(QtGraphics& graphics);
  ~QtDock() override;
  void showInDock(const DockContent& content) override;
  void hideFromDock() override;

  QWidget* window() const { return window_.get(); }

 private:
  void makeWindow();

  QtGraphics& graphics_;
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

}  // namespace vexilo::platform::desktop
