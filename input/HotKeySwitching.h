// Super+Space: counts taps while Super is held and switches that many
// layouts forward once both keys are up.
#pragma once

#include <cstdint>

#include "platform/interactive/HotKeys.h"

namespace vexilo {

// How often a pending switch looks whether both keys are up.
inline constexpr double releasePollInterval = 0.02;
inline constexpr std::uint32_t hotKeyID = 1;

// The hot-key event handler; `userData` is the FlagIndicator. Events that are
// not ours (another signature or id, another kind) are passed on.
std::int32_t hotKeyCallback(const platform::HotKeyEvent* event, void* userData);

}  // namespace vexilo
