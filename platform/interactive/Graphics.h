// Images as the indicator draws them: text in the system font, and a base
// image with filled ovals on top. The logic computes sizes and geometry; the
// platform draws, at whatever device pixel ratio its screen has.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/interactive/Geometry.h"

namespace vexilo::platform {

// An immutable image with a size in points.
class Image {
 public:
  virtual ~Image() = default;
  virtual Size size() const = 0;
};

struct FilledOval {
  Rect rect;  // in the image's coordinates, origin bottom left
  Color color;
};

class Graphics {
 public:
  virtual ~Graphics() = default;

  // The size of `text` set in the system font of `pointSize`.
  virtual Size measureText(const std::string& text, double pointSize) = 0;
  // A transparent image.
  virtual std::shared_ptr<const Image> emptyImage(Size size) = 0;
  // An image of `size` that shows `text` in the system font of `pointSize`,
  // centred: origin at (midX - width / 2, midY - height / 2) of its box. No
  // colour is set (colour glyphs keep theirs) and the image is never tinted.
  virtual std::shared_ptr<const Image> textImage(const std::string& text, double pointSize,
                                                 Size size) = 0;
  // A new image of the base's size: the base drawn at (0, 0), then each oval
  // filled in order.
  virtual std::shared_ptr<const Image> imageWithOvals(const std::shared_ptr<const Image>& base,
                                                      std::span<const FilledOval> ovals) = 0;
};

}  // namespace vexilo::platform
