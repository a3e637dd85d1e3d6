#include "indicator/Placement.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "indicator/FlagIndicator.h"
#include "core/Log.h"
#include "core/ProgramValues.h"
#include "indicator/PlacementGeometry.h"
#include "input/InputSourceServices.h"

namespace vexilo {

namespace {

// A stored number, read the way a defaults double is: numbers as they are,
// a flag as 0 or 1, text by its leading number, anything else as 0.
double doubleValue(const platform::PlistValue& value) {
  if (const double* real = value.real()) {
    return *real;
  }
  if (const std::int64_t* integer = value.integer()) {
    return static_cast<double>(*integer);
  }
  if (const bool* flag = value.boolean()) {
    return *flag ? 1.0 : 0.0;
  }
  if (const std::string* text = value.string()) {
    double parsed = 0;
    auto begin = text->data();
    while (begin != text->data() + text->size() && (*begin == ' ' || *begin == '+')) {
      ++begin;
    }
    auto [end, error] = std::from_chars(begin, text->data() + text->size(), parsed);
    if (error == std::errc()) {
      return parsed;
    }
  }
  return 0.0;
}

std::string positionText(const platform::Rect& frame) {
  return "x=" + truncatedText(frame.minX()) + ".." + truncatedText(frame.maxX()) +
         ", y=" + truncatedText(frame.minY()) + ".." + truncatedText(frame.maxY());
}

}  // namespace

std::string fallbackNoticeText(const std::string& reason) {
  return "Приложение работает, но панель не дала место индикатору (" + reason +
         "). Окно Vexilo теперь есть на панели задач. Если на панели освободится место, флаг "
         "вернётся сам.";
}

std::string trayHostPackageText(const std::string& package) {
  return "Этот рабочий стол показывает значки на панели только с расширением: установите пакет " +
         package + " и включите расширение.";
}

std::string shortestDoubleText(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) {
    return "0.0";
  }
  std::string text(buffer, end);
  if (text.find_first_not_of("-0123456789") == std::string::npos) {
    text += ".0";
  }
  return text;
}

void seedPreferredPositionIfNeeded(platform::UserDefaults& defaults) {
  if (auto existing = defaults.object(preferredPositionKey)) {
    logLine("preferred position existing " + shortestDoubleText(doubleValue(*existing)));
    return;
  }
  defaults.set(preferredPositionKey, seededPreferredPosition);
  logLine("preferred position seeded " + shortestDoubleText(seededPreferredPosition));
}

std::optional<platform::Rect> FlagIndicator::statusWindowFrame() {
  if (!statusItem) {
    return std::nullopt;
  }
  platform::StatusButton* button = statusItem->button();
  if (button == nullptr) {
    return std::nullopt;
  }
  return button->windowFrame();
}

void FlagIndicator::reportFrame() {
  std::optional<platform::Rect> frame = statusWindowFrame();
  if (!frame) {
    logLine("frame=unavailable (no button window)");
    return;
  }
  platform::StatusButton& button = *statusItem->button();
  std::vector<platform::Screen> screens = desktop_.screens().screens();
  std::string auxiliary = "n/a";
  std::string insideNotch = "unknown";
  if (!screens.empty() && screens.front().auxiliaryTopRightArea) {
    const platform::Rect& area = *screens.front().auxiliaryTopRightArea;
    auxiliary = truncatedText(area.minX()) + ".." + truncatedText(area.maxX());
    insideNotch = area.minX() > frame->minX() ? "YES-DANGER" : "no";
  }
  std::string image = "none";
  if (auto shown = button.currentImage()) {
    image = truncatedText(shown->size().width) + "x" + truncatedText(shown->size().height);
  }
  logLine("FRAME x=" + truncatedText(frame->minX()) + ".." + truncatedText(frame->maxX()) +
          " y=" + truncatedText(frame->minY()) + ".." + truncatedText(frame->maxY()) +
          " width=" + truncatedText(frame->width) +
          " buttonH=" + truncatedText(button.boundsHeight()) + " auxTR=" + auxiliary +
          " insideNotch=" + insideNotch + " flag=" + lastFlag.value_or("?") + " image=" + image +
          " title=\"" + button.currentTitle() + "\"");
}

void FlagIndicator::verifyPlacement(const std::string& context) {
  std::optional<platform::Rect> frame = statusWindowFrame();
  if (!frame) {
    logLine("PLACEMENT " + context + " frame=unavailable");
    // A host that draws the item itself (a StatusNotifierItem host) tells
    // nobody where it is; while one runs, the flag is in its tray.
    if (desktop_.statusBar().trayHostRunning()) {
      hideDockWindow();
    }
    return;
  }
  std::string span = truncatedText(frame->minX()) + ".." + truncatedText(frame->maxX());
  std::optional<std::string> problem = indicatorProblem(*frame, desktop_.screens().screens());
  if (!problem) {
    logLine("PLACEMENT " + context + " ok x=" + span);
    hideDockWindow();
    return;
  }
  logLine("PLACEMENT " + context + " PROBLEM=" + *problem + " x=" + span +
          " repairs=" + std::to_string(placementRepairs));
  if (placementRepairs < maximumPlacementRepairs) {
    ++placementRepairs;
    defaults_.remove(preferredPositionKey);
    // Without a name the seed is not read back into the item; with it again
    // the item takes the fresh position when it shows.
    statusItem->setAutosaveName("");
    seedPreferredPositionIfNeeded(defaults_);
    statusItem->setAutosaveName(autosaveName);
    statusItem->setVisible(true);
    std::weak_ptr<FlagIndicator> weak = weak_from_this();
    desktop_.mainLoop().asyncAfter(repairRecheckDelay, [weak] {
      auto self = weak.lock();
      if (!self) {
        return;
      }
      self->reportFrame();
      self->verifyPlacement("after-repair-" + std::to_string(self->placementRepairs));
    });
    return;
  }
  if (fallbackMode) {
    // The notice came with the first fallback; the window comes back alone.
    if (!dockWindowShown) {
      showDockWindow();
      logLine("FALLBACK window shown reason=" + *problem);
    }
    return;
  }
  fallbackMode = true;
  showDockWindow();
  logLine("FALLBACK visibility reason=" + *problem);
  std::string notice = fallbackNoticeText(*problem);
  // A desktop that shows no tray without an extension: the notice names it,
  // since nothing else will tell the user why the panel has no flag.
  if (std::string package = desktop_.statusBar().trayHostPackage();
      !package.empty() && !desktop_.statusBar().trayHostRunning()) {
    logLine("FALLBACK tray-host=none package=" + package);
    notice += " " + trayHostPackageText(package);
  }
  showInfoWindow(fallbackNoticeTitle, notice);
  fallbackNotice_ = infoWindow;
}

void FlagIndicator::launchPlacementCheck() {
  if (desktop_.statusBar().trayHostRunning()) {
    launchCheck_ = LaunchCheck::done;
    reportFrame();
    verifyPlacement("launch");
    return;
  }
  // Panels often start after the programs of a login: a session without
  // any tray host yet is waited for, where a host that gives no room is not.
  launchCheck_ = LaunchCheck::waitingForHost;
  launchWaitStart_ = desktop_.mainLoop().now();
  logLine("PLACEMENT launch waiting tray-host=none");
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  desktop_.mainLoop().asyncAfter(trayHostWaitLimit - launchCheckDelay, [weak] {
    auto self = weak.lock();
    if (!self || self->launchCheck_ != LaunchCheck::waitingForHost) {
      return;
    }
    self->finishLaunchWait("none");
  });
}

void FlagIndicator::finishLaunchWait(const std::string& host) {
  launchCheck_ = LaunchCheck::done;
  double waited = desktop_.mainLoop().now() - launchWaitStart_;
  logLine("PLACEMENT launch waited ms=" + std::to_string(std::llround(waited * 1000)) +
          " tray-host=" + host);
  reportFrame();
  verifyPlacement("launch");
}

void FlagIndicator::trayHostChanged(bool running) {
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  switch (launchCheck_) {
    case LaunchCheck::pending:
    case LaunchCheck::docking:
      // The launch's check is still to come and looks for itself.
      return;
    case LaunchCheck::waitingForHost:
      if (!running) {
        return;
      }
      launchCheck_ = LaunchCheck::docking;
      if (statusItem) {
        statusItem->setVisible(true);
      }
      desktop_.mainLoop().asyncAfter(trayHostDockDelay, [weak] {
        if (auto self = weak.lock()) {
          self->finishLaunchWait("found");
        }
      });
      return;
    case LaunchCheck::done:
      break;
  }
  // Either way a new episode: the host's going is a problem at once, with
  // the two repairs and the fallback; a new host gets the item docked
  // afresh and a look once it had the time to take it.
  placementRepairs = 0;
  if (!running) {
    verifyPlacement("tray-host");
    return;
  }
  if (statusItem) {
    statusItem->setVisible(true);
  }
  desktop_.mainLoop().asyncAfter(trayHostDockDelay, [weak] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    self->reportFrame();
    self->verifyPlacement("tray-host");
  });
}

void FlagIndicator::screensChanged() {
  placementRepairs = 0;
  verifyPlacement("screen-or-wake");
}

void FlagIndicator::checkIndicator() {
  std::optional<platform::Rect> frame = statusWindowFrame();
  if (!frame) {
    showInfoWindow(unknownPositionTitle, unknownPositionText);
    return;
  }
  std::string position = positionText(*frame);
  if (auto problem = indicatorProblem(*frame, desktop_.screens().screens())) {
    showInfoWindow(misplacedTitle, "Причина: " + *problem + ". Положение: " + position +
                                       ".\n\nПереставляю индикатор.");
  } else {
    showInfoWindow(inPlaceTitle, "Флаг виден на панели. Положение: " + position + ".");
  }
  placementRepairs = 0;
  verifyPlacement("menu-check");
}

void FlagIndicator::showDockWindow() {
  dockWindowShown = true;
  updateDockWindow();
}

void FlagIndicator::hideDockWindow() {
  if (!dockWindowShown) {
    return;
  }
  dockWindowShown = false;
  desktop_.dock().hideFromDock();
  logLine("FALLBACK window hidden");
  // Its text sends the user to the taskbar window, which is gone now.
  if (fallbackNotice_ && fallbackNotice_ == infoWindow) {
    closeInfoWindow();
  }
  fallbackNotice_.reset();
}

void FlagIndicator::updateDockWindow() {
  if (!dockWindowShown) {
    return;
  }
  platform::DockContent content;
  content.title = lastFlag.value_or(keyboardPlaceholderTitle);
  content.image = baseFlagImage;
  content.text = sourceName(currentInputSource(desktop_.inputSources())).value_or("?");
  content.menu = statusMenu_;
  desktop_.dock().showInDock(content);
}

}  // namespace vexilo
