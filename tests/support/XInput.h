// Keys and clicks as a user's devices make them, through the X server's
// XTEST extension. A key goes out as the keycode that carries its keysym in
// the group that is current, so typing never changes the group: tools that
// type a symbol by remapping a spare keycode do, and a test that watches
// layouts would race its own keystrokes.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <vector>

namespace vexilo::test {

class XInput {
 public:
  explicit XInput(Display* display) : display_(display) {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    available_ =
        display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor);
  }

  bool available() const { return available_; }

  bool press(KeySym keysym) { return key(keysym, true); }
  bool release(KeySym keysym) { return key(keysym, false); }
  bool tap(KeySym keysym) { return press(keysym) && release(keysym); }
  // Each key of `held` goes down in order, then `keysym` is tapped, then the
  // held keys come up in reverse order: "Super+Space" is tapWith({XK_Super_L}, XK_space).
  bool tapWith(const std::vector<KeySym>& held, KeySym keysym) {
    for (KeySym modifier : held) {
      if (!press(modifier)) {
        return false;
      }
    }
    bool tapped = tap(keysym);
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      tapped = release(*it) && tapped;
    }
    return tapped;
  }

  // Moves the pointer to (x, y) of the root window and clicks `button`.
  bool click(int x, int y, unsigned button = 1) {
    if (!available_) {
      return false;
    }
    // A round trip after each event: the server has handled it when the
    // next one goes out.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
    return true;
  }
  bool moveTo(int x, int y) {
    if (!available_) {
      return false;
    }
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    return true;
  }

  // Whether a popup menu's window is on the screen: while one is, a click
  // elsewhere closes it instead of reaching what is under the pointer. A
  // menu's own program may say it has closed before its window is gone.
  bool menuWindowShown() {
    Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    Atom popupMenu = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Atom dropdownMenu = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) {
      return false;
    }
    bool shown = false;
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable) {
        continue;
      }
      Atom actual = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], type, 0, 8, False, XA_ATOM, &actual, &format,
                             &items, &after, &data) == Success &&
          data != nullptr) {
        const Atom* types = reinterpret_cast<const Atom*>(data);
        for (unsigned long t = 0; t < items; ++t) {
          shown = shown || types[t] == popupMenu || types[t] == dropdownMenu;
        }
      }
      if (data != nullptr) {
        XFree(data);
      }
    }
    if (children != nullptr) {
      XFree(children);
    }
    return shown;
  }

  // The keycode that gives `keysym` in the current group, else in the first
  // (keys such as Super or the arrows have one group, which every group uses).
  std::optional<KeyCode> keycodeFor(KeySym keysym) const {
    XkbStateRec state{};
    int group = XkbGetState(display_, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display_, &minimum, &maximum);
    for (int candidate : {group, 0}) {
      for (int code = minimum; code <= maximum; ++code) {
        for (int level = 0; level < 2; ++level) {
          if (XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code),
                                 static_cast<unsigned>(candidate),
                                 static_cast<unsigned>(level)) == keysym) {
            return static_cast<KeyCode>(code);
          }
        }
      }
    }
    return std::nullopt;
  }

 private:
  bool key(KeySym keysym, bool down) {
    if (!available_) {
      return false;
    }
    std::optional<KeyCode> code = keycodeFor(keysym);
    if (!code) {
      return false;
    }
    XTestFakeKeyEvent(display_, *code, down ? True : False, CurrentTime);
    XSync(display_, False);
    return true;
  }

  Display* display_;
  bool available_ = false;
};

}  // namespace vexilo::test
