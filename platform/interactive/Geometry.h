// Plain geometry and colour values shared by the interactive platform
// interfaces. Screen rectangles have their origin at the bottom left, y
// growing upwards; sizes are in points, not device pixels.
#pragma once

namespace vexilo::platform {

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  Size size() const { return {width, height}; }
  // The rectangle shrunk by `d` on every side (grown for a negative `d`).
  Rect insetBy(double d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Red, green and blue in 0..1 (sRGB); alpha is the opacity in 0..1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace vexilo::platform
