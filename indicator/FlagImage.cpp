/*
 * Turns a flag text into tray images and animates the update dot over them. makeFlagImage scales
 * text, measured once at measuringPointSize, into the flagMaxWidth by flagHeight box, and
 * FlagImages caches each result by its text. FlagIndicator reaches that cache only through
 * flagImages(), which builds it on first use. refresh picks the base image and updateDotAppearance
 * lays the dot over it or takes it away. A repeating timer calls tickDot, which advances dotPhase
 * and redraws the dot at dotAlpha of that phase.
 */
#include "indicator/FlagImage.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "indicator/FlagIndicator.h"
#include "core/Log.h"
#include "core/ProgramValues.h"
#include "input/InputSourceServices.h"
#include "platform/TextEncoding.h"

namespace vexilo {

namespace {

// Text is measured once at a large size, where the font's metrics are exact
// enough to scale down from.
constexpr double measuringPointSize = 200.0;
constexpr double dotSize = 5.0;
constexpr double dotHaloGrowth = 1.2;
constexpr double dotHaloOpacity = 0.35;
constexpr const char* toolTipPrefix = "Раскладка: ";

}  // namespace

std::shared_ptr<const platform::Image> makeFlagImage(platform::Graphics& graphics,
                                                     const std::string& flag) {
  const platform::Size box{flagMaxWidth, flagHeight};
  // Measured size grows in proportion to point size, so one measurement at 200 points is enough to
  // find the size that fits.
  platform::Size measured = graphics.measureText(flag, measuringPointSize);
  // Written to refuse NaN as well as zero and negative sizes.
  if (!(measured.width > 0) || !(measured.height > 0)) {
    return graphics.emptyImage(box);
  }
  // The smaller ratio wins, so the text fits both ways. Text measuring 400 wide and 200 high gets
  // 200 * min(flagHeight / 200, flagMaxWidth / 400), which makes the tighter dimension fill the
  // box exactly.
  double pointSize =
      measuringPointSize * std::min(flagHeight / measured.height, flagMaxWidth / measured.width);
  return graphics.textImage(flag, pointSize, box);
}

FlagImages::FlagImages(platform::Graphics& graphics) : graphics_(graphics) {
  // These are rendered up front, so the first refresh of either text finds it already cached.
  for (const char* flag : {"\U0001F1FA\U0001F1F8", "\U0001F1F7\U0001F1FA"}) {
    cache_.emplace(flag, makeFlagImage(graphics_, flag));
  }
}

std::shared_ptr<const platform::Image> FlagImages::image(const std::string& flag) {
  auto cached = cache_.find(flag);
  if (cached != cache_.end()) {
    return cached->second;
  }
  // Results are cached even when makeFlagImage gave the empty image, so a text that measures
  // nothing is not measured again.
  auto made = makeFlagImage(graphics_, flag);
  cache_.emplace(flag, made);
  return made;
}

double dotAlpha(double phase) {
  // A raised cosine from 0 to 1 is mapped onto 0.28 to 1.0. At phase pi/2 the cosine is 0, which
  // gives 0.5 * 0.72 + 0.28 = 0.64.
  return (0.5 - 0.5 * std::cos(phase)) * 0.72 + 0.28;
}

std::shared_ptr<const platform::Image> flagWithDot(
    platform::Graphics& graphics, const std::shared_ptr<const platform::Image>& base,
    double alpha) {
  platform::Size size = base->size();
  // The dot sits dotSize + 0.5 in from the base's right edge, at y = 1.
  const platform::Rect dot{size.width - dotSize - 0.5, 1, dotSize, dotSize};
  platform::Color halo = dotColor;
  // The halo fades along with the core, at dotHaloOpacity of its alpha: 0.35 * 1.0 = 0.35 at the
  // pulse's peak.
  halo.alpha = dotHaloOpacity * alpha;
  platform::Color core = dotColor;
  core.alpha = alpha;
  // The halo is the dot's rect inset by -dotHaloGrowth, and it is listed ahead of the core.
  const platform::FilledOval ovals[] = {
      {dot.insetBy(-dotHaloGrowth), halo},
      {dot, core},
  };
  return graphics.imageWithOvals(base, ovals);
}

FlagImages& FlagIndicator::flagImages() {
  // The cache is created on first use, from the desktop's graphics.
  if (!flagImages_) {
    flagImages_ = std::make_unique<FlagImages>(desktop_.graphics());
  }
  return *flagImages_;
}

void FlagIndicator::refresh(bool force) {
  // Whoever changed the layout, it is now the focused window's.
  windowLayouts_.layoutChanged();
  if (!statusItem) {
    return;
  }
  platform::StatusButton* button = statusItem->button();
  if (button == nullptr) {
    return;
  }
  auto source = currentInputSource(desktop_.inputSources());
  auto identifier = sourceID(source);
  auto name = sourceName(source);
  std::string flag = flagForSource_(identifier, name);
  // Layout-change bursts end here: same source, nothing to do.
  if (!force && identifier == lastSourceID) {
    return;
  }
  lastSourceID = identifier;
  // The menu's contents follow the source, so the menu is told before the flag decides whether to
  // redraw.
  statusMenuContentChanged();
  button->setToolTip(toolTipPrefix + name.value_or("?"));
  // Two layouts with the same flag: only the tooltip differs.
  if (!force && lastFlag && *lastFlag == flag) {
    updateDockWindow();
    return;
  }
  lastFlag = flag;
  // Only a new flag reaches the cache and the button. setImageOnly and the empty title replace the
  // placeholder title set at launch.
  baseFlagImage = flagImages().image(flag);
  button->setImage(baseFlagImage);
  button->setImageOnly();
  button->setTitle("");
  // The dot, if there is one, is laid again over the new base image.
  updateDotAppearance();
  updateDockWindow();
  // Source identifiers are names from the desktop's configuration; the log
  // keeps one event on one line whatever they hold.
  logLine("flag " + flag + " source=" + platform::printable(identifier.value_or("nil")));
}

void FlagIndicator::updateDotAppearance() {
  if (!statusItem) {
    return;
  }
  platform::StatusButton* button = statusItem->button();
  if (button == nullptr || !baseFlagImage) {
    return;
  }
  std::string name = sourceName(currentInputSource(desktop_.inputSources())).value_or("?");
  // With no update, the timer stops and the plain base image returns.
  if (!availableUpdate) {
    if (dotTimer) {
      dotTimer->invalidate();
      dotTimer.reset();
    }
    // The next dot starts at its faintest.
    dotPhase = 0;
    button->setImage(baseFlagImage);
    button->setToolTip(toolTipPrefix + name);
    return;
  }
  button->setImage(flagWithDot(desktop_.graphics(), baseFlagImage, dotAlpha(dotPhase)));
  button->setToolTip(toolTipPrefix + name + ". Доступно обновление " + availableUpdate->version);
  if (dotTimer) {
    return;
  }
  // The timer holds the indicator weakly, so it never keeps it alive, and the destructor
  // invalidates it.
  std::weak_ptr<FlagIndicator> weak = weak_from_this();
  dotTimer = desktop_.mainLoop().scheduledRepeatingTimer(dotTickInterval, 0, [weak] {
    if (auto self = weak.lock()) {
      self->tickDot();
    }
  });
}

void FlagIndicator::tickDot() {
  // If the update went away mid-pulse, updateDotAppearance stops the timer.
  if (!availableUpdate) {
    updateDotAppearance();
    return;
  }
  // Twenty-five steps of 2π/25 make one pulse. The phase advances even when there is no button to
  // draw on.
  dotPhase += dotPhaseStep;
  // Wrapping keeps the phase within [0, 2π], and since cos has period 2π the alpha carries on
  // smoothly.
  if (dotPhase > 2 * std::numbers::pi) {
    dotPhase -= 2 * std::numbers::pi;
  }
  if (!statusItem) {
    return;
  }
  platform::StatusButton* button = statusItem->button();
  if (button == nullptr || !baseFlagImage) {
    return;
  }
  button->setImage(flagWithDot(desktop_.graphics(), baseFlagImage, dotAlpha(dotPhase)));
}

}  // namespace vexilo
