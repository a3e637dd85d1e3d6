// The global hot key: an event handler for pressed/released events and one
// registered key combination, in the values of the classic event hot-key
// service. The X11 side maps key code 49 to Space and modifier 256 to Super.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexilo::platform {

// Four-character code 'keyb'.
inline constexpr std::uint32_t kEventClassKeyboard = 0x6B657962;
inline constexpr std::uint32_t kEventHotKeyPressed = 5;
inline constexpr std::uint32_t kEventHotKeyReleased = 6;
inline constexpr std::uint32_t kVirtualKeySpace = 49;
inline constexpr std::uint32_t cmdKey = 256;

inline constexpr std::int32_t noErr = 0;
// A handler's answer for an event it does not handle; the event goes on to
// the next handler.
inline constexpr std::int32_t eventNotHandledErr = -9874;
// Registration status where the desktop gives programs no global shortcut at
// all (sway on Wayland): switching layouts is its own shortcut's job there.
inline constexpr std::int32_t globalShortcutsUnavailableErr = -9880;

struct EventTypeSpec {
  std::uint32_t eventClass = 0;
  std::uint32_t eventKind = 0;
};

struct EventHotKeyID {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
  friend bool operator==(const EventHotKeyID&, const EventHotKeyID&) = default;
};

// One hot-key event. `hotKeyID` is absent when the event carries no readable
// identifier.
struct HotKeyEvent {
  std::uint32_t kind = 0;
  std::optional<EventHotKeyID> hotKeyID;
};

// Handles of the platform; the logic keeps them only to give them back.
struct EventHandlerRef {
  std::uint64_t value = 0;
  friend bool operator==(const EventHandlerRef&, const EventHandlerRef&) = default;
};
struct EventHotKeyRef {
  std::uint64_t value = 0;
  friend bool operator==(const EventHotKeyRef&, const EventHotKeyRef&) = default;
};

// Returns noErr when handled, else eventNotHandledErr. `event` may be null.
using HotKeyEventHandler = std::int32_t (*)(const HotKeyEvent* event, void* userData);

struct InstallHandlerResult {
  std::int32_t status = noErr;
  std::optional<EventHandlerRef> handler;  // present only when status is noErr
};

struct RegisterHotKeyResult {
  std::int32_t status = noErr;
  std::optional<EventHotKeyRef> hotKey;  // present only when status is noErr
};

// The event handlers installed on a hot-key service that dispatches its
// events itself, with the refs the service gave them.
class HotKeyHandlers {
 public:
  void install(EventHandlerRef ref, HotKeyEventHandler function,
               std::span<const EventTypeSpec> types, void* userData) {
    handlers_.push_back(
        {ref, function, std::vector<EventTypeSpec>(types.begin(), types.end()), userData});
  }
  void remove(EventHandlerRef ref) {
    std::erase_if(handlers_, [ref](const Handler& h) { return h.ref == ref; });
  }
  // The newest handler that wants a keyboard event of this kind first; an
  // event it does not handle goes on to the next. A handler may install or
  // remove handlers meanwhile; one removed is not called.
  void deliver(const HotKeyEvent& event) const {
    std::vector<Handler> handlers = handlers_;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
      bool wanted = std::any_of(it->types.begin(), it->types.end(), [&](const EventTypeSpec& t) {
        return t.eventClass == kEventClassKeyboard && t.eventKind == event.kind;
      });
      if (!wanted || !installed(it->ref)) {
        continue;
      }
      if (it->function(&event, it->userData) == noErr) {
        return;
      }
    }
  }

 private:
  bool installed(EventHandlerRef ref) const {
    return std::any_of(handlers_.begin(), handlers_.end(),
                       [ref](const Handler& h) { return h.ref == ref; });
  }

  struct Handler {
    EventHandlerRef ref;
    HotKeyEventHandler function;
    std::vector<EventTypeSpec> types;
    void* userData;
  };
  std::vector<Handler> handlers_;
};

class HotKeys {
 public:
  virtual ~HotKeys() = default;

  // Events of the listed types reach `handler` on the main loop, with `userData`.
  virtual InstallHandlerResult installEventHandler(HotKeyEventHandler handler,
                                                   std::span<const EventTypeSpec> types,
                                                   void* userData) = 0;
  // A status other than noErr when the combination cannot be had (on X11:
  // another client already grabs it).
  virtual RegisterHotKeyResult registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                   EventHotKeyID hotKeyID,
                                                   std::uint32_t options) = 0;
  virtual void unregisterEventHotKey(EventHotKeyRef hotKey) = 0;
  virtual void removeEventHandler(EventHandlerRef handler) = 0;

  // Whether the key is physically down right now (not from the event stream).
  virtual bool keyIsDown(std::uint32_t keyCode) = 0;
  // Whether the Command (Super) modifier is held right now.
  virtual bool commandModifierHeld() = 0;
};

}  // namespace vexilo::platform
