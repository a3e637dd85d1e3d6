// Where the tray item is, measured against the screens: the camera housing
// of a screen and the reasons a frame counts as invisible. Pure geometry,
// shared by the indicator and the doctor report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/Screens.h"

namespace vexilo {

inline constexpr const char* problemZeroSize = "нулевой размер кадра";
inline constexpr const char* problemOffScreens = "кадр вне всех экранов";
inline constexpr const char* problemInsideNotch = "кадр внутри выреза";
inline constexpr const char* problemLeftOfScreen = "кадр левее экрана";
inline constexpr const char* problemRightOfScreen = "кадр правее экрана";
inline constexpr const char* problemBelowScreen = "кадр ниже экрана";

// Whether two rectangles share some area (touching edges do not count).
bool intersects(const platform::Rect& a, const platform::Rect& b);

// The area between the two top auxiliary areas, under the camera housing;
// nothing when the screen has none.
std::optional<platform::Rect> notchGap(const platform::Screen& screen);

// Why the item at `frame` cannot be seen, or nothing when it can. The first
// failing test wins; `screens` are in the platform's order.
std::optional<std::string> indicatorProblem(const platform::Rect& frame,
                                            const std::vector<platform::Screen>& screens);

// A geometric value as the log and the report print it: truncated toward zero.
std::string truncatedText(double value);

}  // namespace vexilo
