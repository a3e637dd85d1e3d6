// The one small notice window: a title, a wrapping text and one button.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/interactive/Geometry.h"

namespace vexilo::platform {

// Everything the window shows, laid out by the caller (origin bottom left of
// the content area).
struct InfoWindowContent {
  std::string title;
  std::string text;
  Size contentSize;
  Rect labelFrame;
  std::string buttonTitle;
  Rect buttonFrame;
};

class InfoWindow {
 public:
  virtual ~InfoWindow() = default;
  // Closes the window if it is still open. Idempotent.
  virtual void close() = 0;
};

class InfoWindows {
 public:
  virtual ~InfoWindows() = default;
  // Opens a titled, closable, floating window centred on the screen, brings
  // the application to the front and makes the window key. `buttonAction`
  // runs on the main loop when the button is clicked. Closing the window by
  // its close box only hides it; the handle stays valid.
  virtual std::shared_ptr<InfoWindow> openInfoWindow(const InfoWindowContent& content,
                                                     std::function<void()> buttonAction) = 0;
};

}  // namespace vexilo::platform
