/*
 * Keeps the bookkeeping of event handlers while refusing every hot key: each installed handler
 * gets a fresh reference but is never called, and registration always reports that global
 * shortcuts are unavailable.
 */
#include "platform/wayland/CompositorHotKeys.h"

#include <algorithm>

namespace vexilo::platform::wayland {

InstallHandlerResult CompositorHotKeys::installEventHandler(HotKeyEventHandler,
                                                            std::span<const EventTypeSpec>, void*) {
  // References start at 1 and only grow, so none repeats within one object.
  std::uint64_t ref = nextRef_++;
  handlers_.push_back(ref);
  return {noErr, EventHandlerRef{ref}};
}

RegisterHotKeyResult CompositorHotKeys::registerEventHotKey(std::uint32_t, std::uint32_t,
                                                            EventHotKeyID, std::uint32_t) {
  return {globalShortcutsUnavailableErr, std::nullopt};
}

void CompositorHotKeys::removeEventHandler(EventHandlerRef handler) {
  std::erase(handlers_, handler.value);
}

}  // namespace vexilo::platform::wayland
