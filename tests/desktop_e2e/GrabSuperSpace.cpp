// Holds Super+Space the way some desktops do by default, so that the
// indicator's own grab is refused. Prints "grabbed" once it holds it, then
// waits to be killed.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("no display\n", stderr);
    return 1;
  }
  KeyCode space = XKeysymToKeycode(display, XK_space);
  XGrabKey(display, space, Mod4Mask, DefaultRootWindow(display), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display, False);
  std::puts("grabbed");
  std::fflush(stdout);
  while (true) {
    ::pause();
  }
}
