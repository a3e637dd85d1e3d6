#include "platform/qt/QtGraphics.h"

#include <QColor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <algorithm>
#include <cmath>

namespace vexilo::platform::qt {

namespace {

// Text is laid out at this pixel size and scaled: QFont takes whole pixel
// sizes only, and the indicator asks for fractional ones (13.7 pt). A point
// here is a device-independent pixel, as on the screen.
constexpr double kLayoutPixelSize = 200.0;
constexpr const char* kEmojiFamily = "Noto Color Emoji";
// Noto Color Emoji keeps its glyphs as bitmaps of one size (109 pixels per
// em). Set at exactly that size they are copied, not resampled, and every
// smaller image is reduced from those pixels.
constexpr int kEmojiBitmapPixelSize = 109;

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int devicePixels(double points, double ratio) {
  return std::max(1, static_cast<int>(std::ceil(points * ratio)));
}

// The outline a glyph needs, if it has little colour: fewer than one in
// five of its visible pixels is clearly coloured (the keyboard sign has one
// in ten, the flags of the tray two in five or more; a mostly white flag
// such as Japan's gets the outline as well). Its colour is the opposite of
// the glyph's mean lightness.
std::optional<QRgb> outlineFor(const QImage& glyph) {
  constexpr int kColouredChroma = 64;
  double weight = 0;
  double coloured = 0;
  double lightness = 0;
  for (int y = 0; y < glyph.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(glyph.constScanLine(y));
    for (int x = 0; x < glyph.width(); ++x) {
      const int alpha = qAlpha(line[x]);
      if (alpha == 0) {
        continue;
      }
      // Premultiplied: back to the colour itself.
      const QRgb pixel = qUnpremultiply(line[x]);
      const int high = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)});
      const int low = std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
      const double share = alpha / 255.0;
      weight += share;
      coloured += high - low >= kColouredChroma ? share : 0;
      lightness += share * qGray(pixel);
    }
  }
  if (weight <= 0 || coloured / weight >= 0.2) {
    return std::nullopt;
  }
  return lightness / weight >= 128 ? qRgb(48, 48, 48) : qRgb(224, 224, 224);
}

// Surrounds what `image` holds with a one-pixel line of `colour` beneath
// it: each pixel gets the outline as opaque as its most opaque neighbour,
// under the drawn pixel itself.
void addOutline(QImage& image, QRgb colour) {
  const QImage drawn = image.copy();
  const int width = drawn.width();
  const int height = drawn.height();
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      int around = 0;
      for (int dy = std::max(0, y - 1); dy <= std::min(height - 1, y + 1); ++dy) {
        const auto* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(dy));
        for (int dx = std::max(0, x - 1); dx <= std::min(width - 1, x + 1); ++dx) {
          around = std::max(around, qAlpha(line[dx]));
        }
      }
      const QRgb own = out[x];
      const int uncovered = 255 - qAlpha(own);
      auto blend = [&](int drawnChannel, int outlineChannel) {
        return drawnChannel + (outlineChannel * around / 255) * uncovered / 255;
      };
      out[x] = qRgba(blend(qRed(own), qRed(colour)), blend(qGreen(own), qGreen(colour)),
                     blend(qBlue(own), qBlue(colour)), blend(qAlpha(own), 255));
    }
  }
}

QRect drawnBounds(const QImage& image) {
  int left = image.width();
  int right = -1;
  int top = image.height();
  int bottom = -1;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(line[x]) == 0) {
        continue;
      }
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < left) {
    return {};
  }
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Which source pixels cover canvas pixel `index` of a target spanning
// [start, start + length) canvas pixels over `sourceLength` source pixels,
// and with what weight (the covered part of the canvas pixel).
struct Span {
  int first = 0;
  std::vector<double> weights;
};

Span coverage(int index, double start, double length, int sourceLength) {
  Span span;
  double from = std::max<double>(index, start);
  double to = std::min<double>(index + 1, start + length);
  if (!(to > from)) {
    return span;
  }
  double perCanvasPixel = sourceLength / length;
  double sourceFrom = (from - start) * perCanvasPixel;
  double sourceTo = (to - start) * perCanvasPixel;
  span.first = std::max(0, static_cast<int>(std::floor(sourceFrom)));
  int last = std::min(sourceLength, static_cast<int>(std::ceil(sourceTo)));
  for (int s = span.first; s < last; ++s) {
    double overlap = std::min<double>(sourceTo, s + 1) - std::max<double>(sourceFrom, s);
    span.weights.push_back(std::max(0.0, overlap) / perCanvasPixel);
  }
  return span;
}

QRectF yDown(const Rect& rect, double height) {
  return QRectF(rect.x, height - rect.y - rect.height, rect.width, rect.height);
}

}  // namespace

void drawAreaAveraged(QImage& canvas, const QImage& source, const QRectF& target) {
  if (source.isNull() || target.isEmpty() || canvas.isNull()) {
    return;
  }
  QImage from = source.format() == QImage::Format_ARGB32_Premultiplied
                    ? source
                    : source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  int x0 = std::max(0, static_cast<int>(std::floor(target.left())));
  int x1 = std::min(canvas.width(), static_cast<int>(std::ceil(target.right())));
  int y0 = std::max(0, static_cast<int>(std::floor(target.top())));
  int y1 = std::min(canvas.height(), static_cast<int>(std::ceil(target.bottom())));
  std::vector<Span> columns;
  for (int x = x0; x < x1; ++x) {
    columns.push_back(coverage(x, target.left(), target.width(), from.width()));
  }
  for (int y = y0; y < y1; ++y) {
    Span row = coverage(y, target.top(), target.height(), from.height());
    auto* out = reinterpret_cast<QRgb*>(canvas.scanLine(y));
    for (int x = x0; x < x1; ++x) {
      const Span& column = columns[static_cast<std::size_t>(x - x0)];
      // Premultiplied channels average without dark fringes at the edges.
      double sum[4] = {0, 0, 0, 0};
      for (std::size_t r = 0; r < row.weights.size(); ++r) {
        const auto* line =
            reinterpret_cast<const QRgb*>(from.constScanLine(row.first + static_cast<int>(r)));
        for (std::size_t c = 0; c < column.weights.size(); ++c) {
          double weight = row.weights[r] * column.weights[c];
          QRgb pixel = line[column.first + static_cast<int>(c)];
          sum[0] += weight * qAlpha(pixel);
          sum[1] += weight * qRed(pixel);
          sum[2] += weight * qGreen(pixel);
          sum[3] += weight * qBlue(pixel);
        }
      }
      auto channel = [](double value) {
        return std::clamp(static_cast<int>(std::lround(value)), 0, 255);
      };
      int alpha = channel(sum[0]);
      out[x] = qRgba(std::min(channel(sum[1]), alpha), std::min(channel(sum[2]), alpha),
                     std::min(channel(sum[3]), alpha), alpha);
    }
  }
}

QImage QtImage::rendered(QSize box, double scale) const {
  RenderKey key(box.width(), box.height(), static_cast<int>(std::lround(scale * 1000)));
  auto found = std::find_if(rendered_.begin(), rendered_.end(),
                            [&](const auto& entry) { return entry.first == key; });
  if (found != rendered_.end()) {
    std::rotate(found, found + 1, rendered_.end());
    return rendered_.back().second;
  }
  QImage image(box.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // The flag alone sets the scale, so that it keeps its size and place while
  // the update dot shows. The dot sits as far from the flag's bottom-right
  // corner as it does from the box's: over the flag, whose visible part is
  // smaller than its box. Without text, the ovals are what there is to fit.
  QRectF bounds;
  QPointF ovalShift;
  if (content_ && !content_->text.isNull()) {
    bounds = content_->textRect;
    ovalShift = QPointF(bounds.right() - size_.width, bounds.bottom() - size_.height);
  } else if (content_) {
    for (const FilledOval& oval : content_->ovals) {
      bounds = bounds.isNull() ? yDown(oval.rect, size_.height)
                               : bounds.united(yDown(oval.rect, size_.height));
    }
  }
  // A tray slot is a fixed box: the drawn part fills it (a flag is wider
  // than high, so its width), on whole pixels so that its edges stay sharp.
  if (!bounds.isEmpty()) {
    // An outline takes a pixel on every side.
    const int margin = content_->outline && image.width() > 2 && image.height() > 2 ? 1 : 0;
    const int roomX = image.width() - 2 * margin;
    const int roomY = image.height() - 2 * margin;
    double fit = std::min(roomX / bounds.width(), roomY / bounds.height());
    double width = std::max(1.0, std::round(bounds.width() * fit));
    double height = std::max(1.0, std::round(bounds.height() * fit));
    double left = std::floor((image.width() - width) / 2);
    double top = std::floor((image.height() - height) / 2);
    double sx = width / bounds.width();
    double sy = height / bounds.height();
    auto place = [&](const QRectF& r) {
      return QRectF(left + (r.x() - bounds.x()) * sx, top + (r.y() - bounds.y()) * sy,
                    r.width() * sx, r.height() * sy);
    };
    if (!content_->text.isNull()) {
      drawAreaAveraged(image, content_->text, place(content_->textRect));
      if (margin > 0) {
        addOutline(image, *content_->outline);
      }
    }
    if (!content_->ovals.empty()) {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      for (const FilledOval& oval : content_->ovals) {
        painter.setBrush(QColor::fromRgbF(
            static_cast<float>(oval.color.red), static_cast<float>(oval.color.green),
            static_cast<float>(oval.color.blue), static_cast<float>(oval.color.alpha)));
        painter.drawEllipse(place(yDown(oval.rect, size_.height).translated(ovalShift)));
      }
    }
  }
  image.setDevicePixelRatio(scale);
  if (rendered_.size() >= kRenderedKept) {
    rendered_.erase(rendered_.begin());
  }
  rendered_.emplace_back(key, image);
  return image;
}

// ---- tray icon engine --------------------------------------------------------

const QList<QSize>& ImageIconEngine::offeredSizes() {
  static const QList<QSize> sizes = [] {
    QList<QSize> list;
    for (int side : {16, 20, 22, 24, 32, 40, 44, 48, 64}) {
      list.append(QSize(side, side));
    }
    return list;
  }();
  return sizes;
}

void ImageIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) {
  if (painter == nullptr || rect.isEmpty()) {
    return;
  }
  double scale = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
  QSize box(static_cast<int>(std::lround(rect.width() * scale)),
            static_cast<int>(std::lround(rect.height() * scale)));
  // Carries `scale`: drawn pixel for pixel, never resampled again.
  painter->drawImage(rect.topLeft(), image_->rendered(box, scale));
}

QSize ImageIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
  return size;
}

QPixmap ImageIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
  return QPixmap::fromImage(image_->rendered(size, 1.0));
}

QPixmap ImageIconEngine::scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) {
  return QPixmap::fromImage(image_->rendered(size, scale));
}

QList<QSize> ImageIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
  return offeredSizes();
}

QString ImageIconEngine::key() const {
  return QStringLiteral("vexilo-image");
}

QIconEngine* ImageIconEngine::clone() const {
  return new ImageIconEngine(image_);
}

bool ImageIconEngine::isNull() {
  return !image_;
}

// ---- graphics ----------------------------------------------------------------

QtGraphics::QtGraphics(double devicePixelRatio) : ratio_(devicePixelRatio) {
  QFont system = QGuiApplication::font();
  // The colour emoji font first: the toolkit's fallback would otherwise
  // take monochrome look-alikes (U+2328) from the text font.
  font_.setFamilies({kEmojiFamily, system.family()});
  font_.setPixelSize(static_cast<int>(kLayoutPixelSize));
}

double QtGraphics::devicePixelRatio() const {
  if (ratio_ > 0) {
    return ratio_;
  }
  return std::max(1.0, qApp != nullptr ? qApp->devicePixelRatio() : 1.0);
}

Size QtGraphics::measureText(const std::string& text, double pointSize) {
  QFontMetricsF metrics(font_);
  double scale = pointSize / kLayoutPixelSize;
  return {metrics.horizontalAdvance(qtString(text)) * scale, metrics.height() * scale};
}

QImage QtGraphics::blank(Size size) const {
  double ratio = devicePixelRatio();
  QImage image(devicePixels(size.width, ratio), devicePixels(size.height, ratio),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  image.setDevicePixelRatio(ratio);
  return image;
}

std::shared_ptr<const Image> QtGraphics::emptyImage(Size size) {
  return std::make_shared<QtImage>(blank(size), size, std::make_shared<ImageContent>());
}

std::shared_ptr<const ImageContent> QtGraphics::textContent(const std::string& text,
                                                            double pointSize, Size size) const {
  auto content = std::make_shared<ImageContent>();
  if (!(pointSize > 0)) {
    return content;
  }
  QFont font = font_;
  font.setPixelSize(kEmojiBitmapPixelSize);
  QFontMetricsF metrics(font);
  QString string = qtString(text);
  double width = metrics.horizontalAdvance(string);
  double height = metrics.height();
  if (!(width > 0) || !(height > 0)) {
    return content;
  }
  QImage drawn(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)),
               QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  {
    QPainter painter(&drawn);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setFont(font);
    // A whole-pixel baseline: the glyph's bitmap lands on the pixel grid.
    painter.drawText(QPointF(0, std::round(metrics.ascent())), string);
  }
  QRect covered = drawnBounds(drawn);
  if (covered.isEmpty()) {
    return content;
  }
  // Where the text sits in the image, as textImage centres it.
  double perPoint = kEmojiBitmapPixelSize / pointSize;
  double left = size.width / 2 - width / perPoint / 2;
  double top = size.height / 2 - height / perPoint / 2;
  content->text = drawn.copy(covered);
  content->outline = outlineFor(content->text);
  content->textRect = QRectF(left + covered.x() / perPoint, top + covered.y() / perPoint,
                             covered.width() / perPoint, covered.height() / perPoint);
  return content;
}

std::shared_ptr<const Image> QtGraphics::textImage(const std::string& text, double pointSize,
                                                   Size size) {
  QImage image = blank(size);
  Size measured = measureText(text, pointSize);
  // Centred: the box's origin is (midX - width / 2, midY - height / 2) with
  // y up; in the painter's y-down terms the same box starts at
  // (size.height - measured.height) / 2 from the top.
  double left = size.width / 2 - measured.width / 2;
  double top = size.height / 2 - measured.height / 2;
  QPainter painter(&image);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                         QPainter::SmoothPixmapTransform);
  painter.translate(left, top);
  double scale = pointSize / kLayoutPixelSize;
  painter.scale(scale, scale);
  painter.setFont(font_);
  QFontMetricsF metrics(font_);
  painter.drawText(QPointF(0, metrics.ascent()), qtString(text));
  painter.end();
  return std::make_shared<QtImage>(std::move(image), size, textContent(text, pointSize, size));
}

std::shared_ptr<const Image> QtGraphics::imageWithOvals(const std::shared_ptr<const Image>& base,
                                                        std::span<const FilledOval> ovals) {
  if (!base) {
    return nullptr;
  }
  Size size = base->size();
  QImage image = blank(size);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  auto content = std::make_shared<ImageContent>();
  if (auto* qtBase = dynamic_cast<const QtImage*>(base.get())) {
    painter.drawImage(QRectF(0, 0, size.width, size.height), qtBase->pixels());
    if (qtBase->content()) {
      *content = *qtBase->content();
    }
  }
  painter.setPen(Qt::NoPen);
  for (const FilledOval& oval : ovals) {
    painter.setBrush(QColor::fromRgbF(
        static_cast<float>(oval.color.red), static_cast<float>(oval.color.green),
        static_cast<float>(oval.color.blue), static_cast<float>(oval.color.alpha)));
    // Bottom-left origin in, top-left origin out.
    painter.drawEllipse(yDown(oval.rect, size.height));
    content->ovals.push_back(oval);
  }
  painter.end();
  return std::make_shared<QtImage>(std::move(image), size, std::move(content));
}

}  // namespace vexilo::platform::qt
