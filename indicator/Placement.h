// The placement check of the tray item: the remembered position, the frame
// report, two repairs and the taskbar fallback. The checks themselves are
// methods of FlagIndicator (indicator/Placement.cpp).
#pragma once

#include <string>

namespace vexilo {

inline constexpr double seededPreferredPosition = 120.0;
inline constexpr double repairRecheckDelay = 1.5;
// Without any tray host at the launch's check, the check waits for one
// until this long after launch.
inline constexpr double trayHostWaitLimit = 10.0;
// A tray host that appears is given this long to dock the item before the
// check looks at it, as long as a repair is given.
inline constexpr double trayHostDockDelay = repairRecheckDelay;
// Repairs per episode before the fallback.
inline constexpr int maximumPlacementRepairs = 2;

inline constexpr const char* fallbackNoticeTitle = "Флаг не поместился на панели";
inline constexpr const char* unknownPositionTitle = "Положение индикатора неизвестно";
inline constexpr const char* unknownPositionText =
    "Не удалось получить положение флага. Проверьте панель и повторите проверку.";
inline constexpr const char* misplacedTitle = "Индикатор вне видимой области";
inline constexpr const char* inPlaceTitle = "Индикатор на месте";

std::string fallbackNoticeText(const std::string& reason);
// What the fallback's notice adds when the session has no tray host and
// names the package that would give it one.
std::string trayHostPackageText(const std::string& package);

// The shortest decimal text that reads back as `value`, with at least one
// digit after the point: 120 is "120.0".
std::string shortestDoubleText(double value);

}  // namespace vexilo
