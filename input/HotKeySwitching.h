// Super+Space: counts taps while Super is held and switches that many
// layouts forward once both keys are up.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/interactive/Desktop.h"
#include "platform/interactive/HotKeys.h"

namespace vexilo {

// How often a pending switch looks whether both keys are up.
inline constexpr double releasePollInterval = 0.02;
inline constexpr std::uint32_t hotKeyID = 1;

// The switching part of the indicator. The indicator derives from it and
// gives it the desktop and a weak handle on itself; everything runs on the
// main loop.
class HotKeySwitching {
 public:
  void hotKeyPressed();
  void hotKeyReleased();
  void finishHotKeyIfReleased();
  void switchInputSource(int steps);

  // Taps counted since the last switch.
  int pendingSwitches = 0;
  bool hotKeyDown = false;
  // Polls for the keys' release while a switch is pending.
  std::shared_ptr<platform::Timer> releaseTimer;

 protected:
  ~HotKeySwitching() = default;
  virtual platform::Desktop& desktop() const = 0;
  virtual std::weak_ptr<HotKeySwitching> weakSwitching() = 0;
};

// The hot-key event handler; `userData` is the HotKeySwitching. Events that
// are not ours (another signature or id, another kind) are passed on.
std::int32_t hotKeyCallback(const platform::HotKeyEvent* event, void* userData);

}  // namespace vexilo
