// Images drawn with QPainter at the screen's device pixel ratio, text set in
// the colour emoji font first so that flags come out in colour.
#pragma once

#include <QFont>
#include <QImage>
#include <memory>

#include "platform/interactive/Graphics.h"

namespace vexilo::platform::desktop {

class QtImage final : public Image {
 public:
  QtImage(QImage pixels, Size size) : pixels_(std::move(pixels)), size_(size) {}
  Size size() const override { return size_; }
  // Device pixels, with the device pixel ratio set.
  const QImage& pixels() const { return pixels_; }

 private:
  QImage pixels_;
  Size size_;
};

class QtGraphics final : public Graphics {
 public:
  // `devicePixelRatio` <= 0: the application's (its screens' highest).
  explicit QtGraphics(double devicePixelRatio = 0);

  Size measureText(const std::string& text, double pointSize) override;
  std::shared_ptr<const Image> emptyImage(Size size) override;
  std::shared_ptr<const Image> textImage(const std::string& text, double pointSize,
                                         Size size) override;
  std::shared_ptr<const Image> imageWithOvals(const std::shared_ptr<const Image>& base,
                                              std::span<const FilledOval> ovals) override;

  double devicePixelRatio() const;

 private:
  QImage blank(Size size) const;
  double ratio_;
  QFont font_;
};

}  // namespace vexilo::platform::desktop
