/*
 * Connects to a compositor's Wayland socket, binds the fake-input global at version 4 if the
 * registry announces it, and sends key presses through it. The registry listener passes each
 * announced global to announce, which sets input_ during the constructor's first roundtrip. Only
 * then does the constructor authenticate. Each call to key waits for a roundtrip before it
 * returns.
 */
#include "tests/kde/FakeKeyboard.h"

#include <wayland-client.h>

#include <cstring>

#include "fake-input-client-protocol.h"

namespace vexilo::test {

namespace {

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  static_cast<FakeKeyboard*>(data)->announce(registry, name, interface, version);
}

void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

}  // namespace

FakeKeyboard::FakeKeyboard(const std::string& socket) {
  display_ = wl_display_connect(socket.c_str());
  if (display_ == nullptr) {
    return;
  }
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registryListener, this);
  // The roundtrip makes the registry announce its globals, so input_ is either set or still null
  // by the time it is checked.
  wl_display_roundtrip(display_);
  if (input_ == nullptr) {
    return;
  }
  // KWin grants the interface to whoever asks; it only wants a reason.
  org_kde_kwin_fake_input_authenticate(input_, "Vexilo tests", "Super+Space presses");
  wl_display_roundtrip(display_);
}

FakeKeyboard::~FakeKeyboard() {
  if (input_ != nullptr) {
    org_kde_kwin_fake_input_destroy(input_);
  }
  if (registry_ != nullptr) {
    wl_registry_destroy(registry_);
  }
  if (display_ != nullptr) {
    wl_display_disconnect(display_);
  }
}

void FakeKeyboard::announce(wl_registry* registry, std::uint32_t name, const char* interface,
                            std::uint32_t version) {
  // Other interfaces and versions below 4 are skipped, so input_ stays null and ready() reports
  // false.
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || version < 4) {
    return;
  }
  input_ = static_cast<org_kde_kwin_fake_input*>(
      wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

bool FakeKeyboard::key(std::uint32_t code, bool pressed) {
  if (input_ == nullptr) {
    return false;
  }
  org_kde_kwin_fake_input_keyboard_key(input_, code, pressed ? 1 : 0);
  // A negative roundtrip result means the connection failed.
  return wl_display_roundtrip(display_) >= 0;
}

}  // namespace vexilo::test
