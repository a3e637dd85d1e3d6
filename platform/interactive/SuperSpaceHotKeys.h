// The hot-key service of a desktop whose one global hot key is Super+Space
// and that dispatches its events itself (X11's key grab, KDE's global
// shortcut service): the installed handlers and the refs it gives out, the
// one registration, and the pressed and released events of the registered
// key to the handlers. A subclass only binds and releases the keys and says
// when they go down and up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/interactive/HotKeys.h"

namespace vexilo::platform {

class SuperSpaceHotKeys : public HotKeys {
 public:
  // Registration statuses besides noErr and the subclass's own.
  static constexpr std::int32_t kUnsupportedCombination = -50;
  static constexpr std::int32_t kAlreadyRegistered = -9878;

  InstallHandlerResult installEventHandler(HotKeyEventHandler handler,
                                           std::span<const EventTypeSpec> types,
                                           void* userData) final {
    EventHandlerRef ref{nextRef_++};
    handlers_.install(ref, handler, types, userData);
    return {noErr, ref};
  }

  // Only Super+Space, and only once at a time.
  RegisterHotKeyResult registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                           EventHotKeyID hotKeyID, std::uint32_t) final {
    if (keyCode != kVirtualKeySpace || modifiers != cmdKey) {
      return {kUnsupportedCombination, std::nullopt};
    }
    if (registered_) {
      return {kAlreadyRegistered, std::nullopt};
    }
    std::int32_t status = bind();
    if (status != noErr) {
      return {status, std::nullopt};
    }
    registered_ = EventHotKeyRef{nextRef_++};
    registeredID_ = hotKeyID;
    return {noErr, registered_};
  }

  void unregisterEventHotKey(EventHotKeyRef hotKey) final {
    if (!registered_ || !(*registered_ == hotKey)) {
      return;
    }
    unbind();
    registered_.reset();
  }

  void removeEventHandler(EventHandlerRef handler) final { handlers_.remove(handler); }

 protected:
  // Makes Super+Space reach this service; noErr, or the status that
  // registering reports.
  virtual std::int32_t bind() = 0;
  // Gives the keys back; called only while they are bound.
  virtual void unbind() = 0;

  bool registered() const { return registered_.has_value(); }
  // The registered key went down (kEventHotKeyPressed) or up
  // (kEventHotKeyReleased): the handlers get the event with its identifier.
  // Nothing while no key is registered.
  void deliver(std::uint32_t kind) {
    if (!registered_) {
      return;
    }
    HotKeyEvent event;
    event.kind = kind;
    event.hotKeyID = registeredID_;
    handlers_.deliver(event);
  }
  // For a subclass's destructor, where unbind() still reaches the subclass.
  void unregisterIfRegistered() {
    if (registered_) {
      unregisterEventHotKey(*registered_);
    }
  }

 private:
  HotKeyHandlers handlers_;
  // Handler and hot-key refs come from one count.
  std::uint64_t nextRef_ = 1;
  std::optional<EventHotKeyRef> registered_;
  EventHotKeyID registeredID_;
};

}  // namespace vexilo::platform
