/*
 * Counts Super+Space taps and, once both keys are up, moves that many steps forward through the
 * enabled selectable layouts. hotKeyCallback accepts only events carrying this program's signature
 * and id, and sends presses and releases to the HotKeySwitching passed as userData. A press counts
 * a tap and starts one repeating poll timer that holds only a weak handle. Each poll tick and each
 * release calls finishHotKeyIfReleased, which waits until neither Super nor Space is down, then
 * clears the count, stops the timer and calls switchInputSource.
 */
#include "input/HotKeySwitching.h"

#include <string>
#include <vector>

#include "core/Log.h"
#include "core/ProgramValues.h"
#include "input/InputSourceServices.h"
#include "platform/TextEncoding.h"

namespace vexilo {

std::int32_t hotKeyCallback(const platform::HotKeyEvent* event, void* userData) {
  if (event == nullptr || userData == nullptr) {
    return platform::eventNotHandledErr;
  }
  // hotKeyID is a pointer here, so an event without one is passed on before it is dereferenced.
  if (!event->hotKeyID) {
    return platform::eventNotHandledErr;
  }
  if (event->hotKeyID->signature != hotKeySignature || event->hotKeyID->id != hotKeyID) {
    return platform::eventNotHandledErr;
  }
  auto* switching = static_cast<HotKeySwitching*>(userData);
  switch (event->kind) {
    case platform::kEventHotKeyReleased:
      switching->hotKeyReleased();
      break;
    case platform::kEventHotKeyPressed:
      switching->hotKeyPressed();
      break;
    default:
      return platform::eventNotHandledErr;
  }
  return platform::noErr;
}

void HotKeySwitching::hotKeyPressed() {
  // Key repeat while Space is held is not another tap.
  if (hotKeyDown) {
    return;
  }
  hotKeyDown = true;
  pendingSwitches += 1;
  // A running timer means an earlier tap in the same hold already started polling; one timer
  // serves all taps.
  if (releaseTimer) {
    return;
  }
  // Releasing Super alone sends no event: only polling sees it.
  std::weak_ptr<HotKeySwitching> weak = weakSwitching();
  // The lambda captures a weak handle, so the timer never keeps the object alive; after
  // destruction each tick does nothing.
  releaseTimer = desktop().mainLoop().scheduledRepeatingTimer(releasePollInterval, 0, [weak] {
    if (auto self = weak.lock()) {
      self->finishHotKeyIfReleased();
    }
  });
}

void HotKeySwitching::hotKeyReleased() {
  hotKeyDown = false;
  finishHotKeyIfReleased();
}

void HotKeySwitching::finishHotKeyIfReleased() {
  if (pendingSwitches < 1) {
    return;
  }
  // While Super is held the user may still tap Space again.
  if (desktop().hotKeys().commandModifierHeld()) {
    return;
  }
  if (desktop().hotKeys().keyIsDown(platform::kVirtualKeySpace)) {
    return;
  }
  // The count and the flag are reset before the switch, so the next press starts a fresh hold.
  int steps = pendingSwitches;
  pendingSwitches = 0;
  hotKeyDown = false;
  if (releaseTimer) {
    releaseTimer->invalidate();
    releaseTimer.reset();
  }
  switchInputSource(steps);
}

void HotKeySwitching::switchInputSource(int steps) {
  if (steps < 1) {
    return;
  }
  auto listed = desktop().inputSources().enabledSelectableKeyboardSources();
  if (!listed) {
    logLine("hotkey: cannot list input sources");
    return;
  }
  // Sources without an identifier are dropped, as they could not be matched against the current
  // one.
  std::vector<platform::InputSource> usable;
  for (const auto& source : *listed) {
    if (sourceID(source)) {
      usable.push_back(source);
    }
  }
  auto currentID = sourceID(currentInputSource(desktop().inputSources()));
  // usable.size() marks the current source as not found.
  std::size_t position = usable.size();
  if (currentID) {
    for (std::size_t i = 0; i < usable.size(); ++i) {
      if (sourceID(usable[i]) == currentID) {
        position = i;
        break;
      }
    }
  }
  if (usable.size() < 2 || position == usable.size()) {
    logLine("hotkey: fewer than two selectable sources or current source not in list");
    return;
  }
  std::size_t n = usable.size();
  // Example: n=3, position 2, steps 4 gives 4%3=1, then (2+1)%3=0, the first source.
  std::size_t target = (position + static_cast<std::size_t>(steps) % n) % n;
  std::int32_t status = desktop().inputSources().selectInputSource(usable[target]);
  // currentID is present here, because a found position implies it matched.
  logLine("hotkey switch from=" + platform::printable(*currentID) +
          " to=" + platform::printable(sourceID(usable[target]).value_or("?")) +
          " status=" + std::to_string(status));
}

}  // namespace vexilo
