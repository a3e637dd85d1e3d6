// The application's own entry in the taskbar: where a user still reaches
// the indicator when the tray cannot show its flag.
#pragma once

#include <memory>
#include <string>

#include "platform/interactive/Graphics.h"
#include "platform/interactive/StatusBar.h"

namespace vexilo::platform {

struct DockContent {
  // The window's title (the flag text).
  std::string title;
  // The window's icon and the picture inside it (the flag image).
  std::shared_ptr<const Image> image;
  // The line under the picture (the layout's name).
  std::string text;
  // What the window's button opens.
  std::shared_ptr<Menu> menu;
};

class Dock {
 public:
  virtual ~Dock() = default;
  // The first call makes the application a regular windowed one: a small
  // top-level window appears in the taskbar. Later calls change what it
  // shows, and bring it back after hideFromDock.
  virtual void showInDock(const DockContent& content) = 0;
  // Takes the window out of the taskbar until the next showInDock.
  virtual void hideFromDock() = 0;
};

}  // namespace vexilo::platform
