// A keyboard for a headless compositor: it joins the seat through the
// virtual-keyboard protocol with a keymap compiled from the layouts named on
// its command line (`vexilo-virtual-keyboard us,ru [variants]`), prints
// "ready" once the compositor has it, and stays until it is ended or the
// compositor goes. The compositor then reports and switches this keyboard's layouts
// like a real one's.
//
// The protocol has two small interfaces; they are spelled out here rather
// than generated, because no Debian package ships their description.

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Declared ahead because createTypes, which the manager's request needs, refers to it before its
// definition below.
extern const wl_interface virtualKeyboardInterface;

// Argument types for create_virtual_keyboard, one per letter of its "on" signature: the seat it
// takes, and the interface of the keyboard object it creates.
const wl_interface* createTypes[] = {&wl_seat_interface, &virtualKeyboardInterface};
// The keyboard's requests take no object arguments, so every slot is null; four slots cover the
// longest signature, "uuuu".
const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr};

// The order of requests sets their opcodes: create_virtual_keyboard is opcode 0, as
// kCreateVirtualKeyboard says.
const wl_message managerRequests[] = {
    {"create_virtual_keyboard", "on", createTypes},
};
const wl_interface managerInterface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, managerRequests, 0, nullptr,
};

// Opcodes follow this order; keymap, opcode 0, is the only one this program sends.
const wl_message keyboardRequests[] = {
    {"keymap", "uhu", noTypes},
    {"key", "uuu", noTypes},
    {"modifiers", "uuuu", noTypes},
    {"destroy", "", noTypes},
};
const wl_interface virtualKeyboardInterface = {
    "zwp_virtual_keyboard_v1", 1, 4, keyboardRequests, 0, nullptr,
};

constexpr std::uint32_t kCreateVirtualKeyboard = 0;
constexpr std::uint32_t kKeymap = 0;
constexpr std::uint32_t kKeymapFormatXkbV1 = 1;

// Filled in by the registry listener during the first round trip; a null left here means the
// compositor did not offer that global.
struct Globals {
  wl_seat* seat = nullptr;
  wl_proxy* manager = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  // Only the first seat is bound; a later one is ignored rather than replacing it.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, managerInterface.name) == 0) {
    globals->manager =
        static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
  }
}

// Globals that go away are ignored; the program keeps running until dispatching fails.
void globalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: vexilo-virtual-keyboard LAYOUTS [VARIANTS]\n", stderr);
    return 2;
  }
  std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(wl_display_connect(nullptr),
                                                                        wl_display_disconnect);
  if (!display) {
    std::fputs("no Wayland display\n", stderr);
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &registryListener, &globals);
  // One round trip delivers every global the compositor offers at connection, so both pointers are
  // settled after it.
  wl_display_roundtrip(display.get());
  if (globals.seat == nullptr || globals.manager == nullptr) {
    std::fputs("the compositor offers no seat or no virtual keyboards\n", stderr);
    return 1;
  }

  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
      xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), xkb_context_unref);
  xkb_rule_names names{};
  names.rules = "evdev";
  names.model = "pc105";
  names.layout = argv[1];
  names.variant = argc > 2 ? argv[2] : "";
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!keymap) {
    std::fputs("cannot compile the keymap\n", stderr);
    return 1;
  }
  std::unique_ptr<char, decltype(&free)> text(
      xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), free);
  // The size counts the terminating null, and the keymap request tells the compositor this same
  // size.
  std::size_t size = std::strlen(text.get()) + 1;
  // The keymap goes to the compositor as a file descriptor, so the text is written into an
  // anonymous memory file.
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text.get(), size) != static_cast<ssize_t>(size)) {
    std::fputs("cannot write the keymap\n", stderr);
    return 1;
  }

  // Marshals create_virtual_keyboard at version 1 with the seat and a null slot for the new id;
  // libwayland returns the new keyboard proxy.
  wl_proxy* keyboard =
      wl_proxy_marshal_flags(globals.manager, kCreateVirtualKeyboard, &virtualKeyboardInterface, 1,
                             0, globals.seat, nullptr);
  // Sends format, descriptor and size in the order of the "uhu" signature; closing the descriptor
  // right after relies on libwayland taking its own copy while marshaling.
  wl_proxy_marshal_flags(keyboard, kKeymap, nullptr, 1, 0, kKeymapFormatXkbV1, fd,
                         static_cast<std::uint32_t>(size));
  close(fd);
  // The round trip flushes both requests and waits for the compositor; a protocol error raised
  // against them makes it fail.
  if (wl_display_roundtrip(display.get()) < 0) {
    std::fputs("the compositor refused the keyboard\n", stderr);
    return 1;
  }
  // Flushed at once because a parent reading stdout through a pipe would otherwise not see "ready"
  // until the buffer fills.
  std::puts("ready");
  std::fflush(stdout);

  // Dispatches until the connection breaks, as when the compositor ends, and then exits with 0.
  while (wl_display_dispatch(display.get()) >= 0) {
  }
  return 0;
}
