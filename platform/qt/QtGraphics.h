// Images drawn with QPainter, text set in the colour emoji font first so that
// flags come out in colour. Each image can also be rendered for an exact
// pixel box (a tray slot): from the emoji font's own bitmap, trimmed to what
// it covers, fitted and reduced by area averaging, so that no host has to
// scale it again.
#pragma once

#include <QFont>
#include <QIconEngine>
#include <QImage>
#include <QRectF>
#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/interactive/Graphics.h"

namespace vexilo::platform::qt {

// What an image shows, independent of any pixel size.
struct ImageContent {
  // The text drawn at the emoji font's bitmap size, cut to its drawn pixels
  // (premultiplied ARGB); null when there is no text.
  QImage text;
  // Where `text` lies in the image, in points, origin top left.
  QRectF textRect;
  // For text with little colour of its own (the keyboard sign is light
  // grey), the colour of a one-pixel outline that sets it off from any
  // panel: dark around a light glyph, light around a dark one.
  std::optional<QRgb> outline;
  // Filled on top, in order, in the image's coordinates (origin bottom left).
  std::vector<FilledOval> ovals;
};

class QtImage final : public Image {
 public:
  QtImage(QImage pixels, Size size, std::shared_ptr<const ImageContent> content = nullptr)
      : pixels_(std::move(pixels)), size_(size), content_(std::move(content)) {}
  Size size() const override { return size_; }
  // The whole box at the graphics' device pixel ratio, with that ratio set.
  const QImage& pixels() const { return pixels_; }
  const std::shared_ptr<const ImageContent>& content() const { return content_; }

  // Exactly `devicePixels`, with `scale` as its device pixel ratio: what the
  // image shows, without transparent margins, fitted into the box and
  // centred. The most recently asked sizes are kept (see kRenderedKept).
  QImage rendered(QSize devicePixels, double scale) const;

  // Every size offered to hosts at two scales: what any one host asks for
  // stays made. A flag image lives for the whole process, and a host that
  // keeps asking for new sizes (a panel being resized) must not make it
  // hold one render per size it ever asked for.
  static constexpr std::size_t kRenderedKept = 18;
  std::size_t renderedCount() const { return rendered_.size(); }

 private:
  using RenderKey = std::tuple<int, int, int>;
  QImage pixels_;
  Size size_;
  std::shared_ptr<const ImageContent> content_;
  // Most recently used last.
  mutable std::vector<std::pair<RenderKey, QImage>> rendered_;
};

// Reduces `source` (premultiplied ARGB) onto `target` of `canvas`, each
// canvas pixel the average of the source area it covers (pixels at the
// target's edges get the part they cover). Writes only inside the target.
void drawAreaAveraged(QImage& canvas, const QImage& source, const QRectF& target);

// A tray icon that asks its image for the exact size the host shows.
class ImageIconEngine final : public QIconEngine {
 public:
  // The sizes offered to hosts that pick from a list (StatusNotifierItem):
  // the usual panel sizes from 16 to 64 px and their doubles up to 64.
  static const QList<QSize>& offeredSizes();

  explicit ImageIconEngine(std::shared_ptr<const QtImage> image) : image_(std::move(image)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override;
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
  QString key() const override;
  QIconEngine* clone() const override;
  bool isNull() override;

 private:
  std::shared_ptr<const QtImage> image_;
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
  std::shared_ptr<const ImageContent> textContent(const std::string& text, double pointSize,
                                                  Size size) const;
  double ratio_;
  QFont font_;
};

}  // namespace vexilo::platform::qt
