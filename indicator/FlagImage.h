// The flag in the tray: rendering a flag text into an image, the image cache,
// and the pulsing dot shown while an update is available.
#pragma once

#include <map>
#include <memory>
#include <numbers>
#include <string>

#include "platform/interactive/Graphics.h"

namespace vexilo {

inline constexpr double dotTickInterval = 0.06;
// One pulse takes 25 ticks (1.5 s).
inline constexpr double dotPhaseStep = 2 * std::numbers::pi / 25;
// The dot's colour, an orange that reads on light and dark panels.
inline constexpr platform::Color dotColor{224.0 / 255, 120.0 / 255, 58.0 / 255, 1.0};

// The flag text scaled to fit flagMaxWidth x flagHeight, centred; an empty
// image of that size when the text measures nothing.
std::shared_ptr<const platform::Image> makeFlagImage(platform::Graphics& graphics,
                                                     const std::string& flag);

// Each distinct flag text is rendered once and kept for the process.
class FlagImages {
 public:
  // Renders the US and RU flags at once: nearly every session shows one of them.
  explicit FlagImages(platform::Graphics& graphics);

  std::shared_ptr<const platform::Image> image(const std::string& flag);
  const std::map<std::string, std::shared_ptr<const platform::Image>>& cache() const {
    return cache_;
  }

 private:
  platform::Graphics& graphics_;
  std::map<std::string, std::shared_ptr<const platform::Image>> cache_;
};

// The dot's opacity at a phase: 0.28 at 0, 1.0 at pi.
double dotAlpha(double phase);

// The base image with the dot (and its soft halo) in the bottom-right corner.
std::shared_ptr<const platform::Image> flagWithDot(
    platform::Graphics& graphics, const std::shared_ptr<const platform::Image>& base, double alpha);

}  // namespace vexilo
