/*
 * Opens and closes the indicator's single info window, keeping it in infoWindow so that a new
 * notice replaces the open one and the button's callback clears it.
 */
#include <memory>
#include <string>

#include "indicator/FlagIndicator.h"
#include "core/Log.h"

namespace vexilo {

void FlagIndicator::showInfoWindow(const std::string& title, const std::string& text) {
  // One notice at a time: a new one replaces whatever is open.
  if (infoWindow) {
    infoWindow->close();
    infoWindow.reset();
  }
  platform::InfoWindowContent content{
      .title = title,
      .text = text,
      .contentSize = {440, 190},
      .labelFrame = {20, 56, 400, 110},
      .buttonTitle = "Понятно",
      .buttonFrame = {320, 14, 100, 32},
  };
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  // The button holds the indicator weakly, so a click after the indicator is gone does nothing.
  infoWindow = desktop_.infoWindows().openInfoWindow(content, [weak] {
    if (auto self = weak.lock()) {
      self->closeInfoWindow();
    }
  });
  logLine("INFO window title=\"" + title + "\"");
}

void FlagIndicator::closeInfoWindow() {
  if (infoWindow) {
    infoWindow->close();
  }
  infoWindow.reset();
}

}  // namespace vexilo
