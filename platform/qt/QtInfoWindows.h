// The notice window: a small Qt window laid out from the caller's frames.
#pragma once

#include <functional>
#include <memory>

#include "platform/interactive/InfoWindow.h"

class QWidget;

namespace vexilo::platform::qt {

class QtInfoWindow final : public InfoWindow {
 public:
  QtInfoWindow(const InfoWindowContent& content, std::function<void()> buttonAction);
  ~QtInfoWindow() override;
  void close() override;
  // Brings the window back to the front if it is open (another instance
  // asked this one to show itself).
  void raise();
  QWidget* widget() const { return window_.get(); }

 private:
  std::unique_ptr<QWidget> window_;
};

class QtInfoWindows final : public InfoWindows {
 public:
  std::shared_ptr<InfoWindow> openInfoWindow(const InfoWindowContent& content,
                                             std::function<void()> buttonAction) override;
  // Raises the last window opened, if it is still open.
  void raiseOpenWindow();

 private:
  std::weak_ptr<QtInfoWindow> last_;
};

}  // namespace vexilo::platform::qt
