// The hot key on a Wayland compositor that offers no global-shortcut service
// (sway): no client may see keys meant for another, so Super+Space cannot be
// registered, and the compositor's own binding switches the layouts. The
// handler is kept so that the indicator's bookkeeping stays the same.
#pragma once

#include <vector>

#include "platform/interactive/HotKeys.h"

namespace vexilo::platform::wayland {

class CompositorHotKeys final : public HotKeys {
 public:
  InstallHandlerResult installEventHandler(HotKeyEventHandler handler,
                                           std::span<const EventTypeSpec> types,
                                           void* userData) override;
  RegisterHotKeyResult registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                           EventHotKeyID hotKeyID, std::uint32_t options) override;
  void unregisterEventHotKey(EventHotKeyRef) override {}
  void removeEventHandler(EventHandlerRef handler) override;
  // No key state reaches a client that has no focus: nothing is held.
  bool keyIsDown(std::uint32_t) override { return false; }
  bool commandModifierHeld() override { return false; }

 private:
  std::vector<std::uint64_t> handlers_;
  std::uint64_t nextRef_ = 1;
};

}  // namespace vexilo::platform::wayland
