/*
 * Pure rectangle tests that decide whether the tray item's frame can be seen: intersects ignores
 * empty rectangles, notchGap derives the strip between the top auxiliary areas, and
 * indicatorProblem picks a screen and returns the first failing reason.
 */
#include "indicator/PlacementGeometry.h"

#include <cmath>

namespace vexilo {

bool intersects(const platform::Rect& a, const platform::Rect& b) {
  // An empty or negative size never overlaps anything.
  if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) {
    return false;
  }
  return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

std::optional<platform::Rect> notchGap(const platform::Screen& screen) {
  double top = screen.safeAreaTop;
  // Negated so that a NaN top also yields nothing.
  if (!(top > 0)) {
    return std::nullopt;
  }
  const auto& left = screen.auxiliaryTopLeftArea;
  const auto& right = screen.auxiliaryTopRightArea;
  if (!left || !right) {
    return std::nullopt;
  }
  if (!(left->width > 0) || !(right->width > 0)) {
    return std::nullopt;
  }
  if (!(left->maxX() < right->minX())) {
    return std::nullopt;
  }
  // Example: left ends at 600, right starts at 900, top 32, screen maxY 1000, giving x 600..900
  // and y 968..1000.
  return platform::Rect{left->maxX(), screen.frame.maxY() - top, right->minX() - left->maxX(), top};
}

std::optional<std::string> indicatorProblem(const platform::Rect& frame,
                                            const std::vector<platform::Screen>& screens) {
  if (frame.width < 4 || frame.height < 4) {
    return problemZeroSize;
  }
  const platform::Screen* screen = nullptr;
  // Only the first screen the frame overlaps is judged, even when it straddles two.
  for (const platform::Screen& candidate : screens) {
    if (intersects(candidate.frame, frame)) {
      screen = &candidate;
      break;
    }
  }
  if (screen == nullptr) {
    return problemOffScreens;
  }
  if (auto gap = notchGap(*screen); gap && intersects(*gap, frame)) {
    return problemInsideNotch;
  }
  if (screen->frame.minX() > frame.minX()) {
    return problemLeftOfScreen;
  }
  if (frame.maxX() > screen->frame.maxX()) {
    return problemRightOfScreen;
  }
  if (screen->frame.minY() > frame.minY()) {
    return problemBelowScreen;
  }
  return std::nullopt;
}

std::string truncatedText(double value) {
  if (!std::isfinite(value)) {
    return "0";
  }
  return std::to_string(static_cast<long long>(std::trunc(value)));
}

}  // namespace vexilo
