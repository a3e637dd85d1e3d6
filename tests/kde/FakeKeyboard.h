// Key presses into KWin through its fake-input Wayland protocol
// (org_kde_kwin_fake_input, version 4 for keys): the way to type on a
// kwin_wayland --virtual, which has no keyboard of its own.
#pragma once

#include <cstdint>
#include <string>

#include "core/UniqueCPtr.h"

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace vexilo::test {

class FakeKeyboard {
 public:
  // Linux input key codes (linux/input-event-codes.h).
  static constexpr std::uint32_t kLeftMeta = 125;
  static constexpr std::uint32_t kSpace = 57;

  // Connects to the compositor's socket (an absolute path).
  explicit FakeKeyboard(const std::string& socket);
  ~FakeKeyboard();
  FakeKeyboard(const FakeKeyboard&) = delete;
  FakeKeyboard& operator=(const FakeKeyboard&) = delete;

  // Whether the compositor offers key input through the protocol.
  bool ready() const { return input_ != nullptr; }
  // Sends the key and waits until the compositor has read it.
  bool key(std::uint32_t code, bool pressed);

  // The registry's announcement of a global; public for the C listener.
  void announce(wl_registry* registry, std::uint32_t name, const char* interface,
                std::uint32_t version);

 private:
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  org_kde_kwin_fake_input* input_ = nullptr;
};

}  // namespace vexilo::test
