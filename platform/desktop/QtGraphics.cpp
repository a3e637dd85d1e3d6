#include "platform/desktop/QtGraphics.h"

#include <QColor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>

namespace vexilo::platform::desktop {

namespace {

// Text is laid out at this pixel size and scaled: QFont takes whole pixel
// sizes only, and the indicator asks for fractional ones (13.7 pt). A point
// here is a device-independent pixel, as on the screen.
constexpr double kLayoutPixelSize = 200.0;
constexpr const char* kEmojiFamily = "Noto Color Emoji";

QString qtString(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int devicePixels(double points, double ratio) {
  return std::max(1, static_cast<int>(std::ceil(points * ratio)));
}

}  // namespace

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
  return std::make_shared<QtImage>(blank(size), size);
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
  return std::make_shared<QtImage>(std::move(image), size);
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
  if (auto* qtBase = dynamic_cast<const QtImage*>(base.get())) {
    painter.drawImage(QRectF(0, 0, size.width, size.height), qtBase->pixels());
  }
  painter.setPen(Qt::NoPen);
  for (const FilledOval& oval : ovals) {
    painter.setBrush(QColor::fromRgbF(
        static_cast<float>(oval.color.red), static_cast<float>(oval.color.green),
        static_cast<float>(oval.color.blue), static_cast<float>(oval.color.alpha)));
    // Bottom-left origin in, top-left origin out.
    painter.drawEllipse(QRectF(oval.rect.x, size.height - oval.rect.y - oval.rect.height,
                               oval.rect.width, oval.rect.height));
  }
  painter.end();
  return std::make_shared<QtImage>(std::move(image), size);
}

}  // namespace vexilo::platform::desktop
