// The screens as the placement check and the doctor report see them.
#pragma once

#include <optional>
#include <vector>

#include "platform/interactive/Geometry.h"

namespace vexilo::platform {

struct Screen {
  // The whole screen, origin bottom left of the primary screen, y up.
  Rect frame;
  // The top of the screen's safe area: how far down the camera housing
  // reaches. Linux screens report 0.
  double safeAreaTop = 0;
  // The usable strips of the top edge left and right of a camera housing;
  // absent on screens without one (every Linux screen).
  std::optional<Rect> auxiliaryTopLeftArea;
  std::optional<Rect> auxiliaryTopRightArea;
  friend bool operator==(const Screen&, const Screen&) = default;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // Every screen, in the platform's order (the primary one first).
  virtual std::vector<Screen> screens() = 0;
};

}  // namespace vexilo::platform
