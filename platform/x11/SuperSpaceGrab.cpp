/*
 * Grabs Space with the Super modifier on the root window of its own X connection and reports each
 * press and release of that key to an edge callback. The constructor registers handleEvent with
 * the connection, so events arrive only through the connection's dispatchPending. handleEvent
 * ignores them until grab() succeeds. grab() and ungrab() keep grabbed_ and grabbedMasks_ in step,
 * so ungrab (also run by the destructor) releases exactly the masks grabbed. spaceDown and
 * superHeld ask the server for live key and modifier state.
 */
#include "platform/x11/SuperSpaceGrab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vexilo::platform::x11 {

SuperSpaceGrab::SuperSpaceGrab(XConnection& connection, EdgeHandler onEdge)
    : connection_(connection), onEdge_(std::move(onEdge)) {
  // Without this the server reports a held key as release/press pairs and a
  // long press of Space would count as many taps.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(connection_.display(), True, &supported);
  connection_.addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

SuperSpaceGrab::~SuperSpaceGrab() {
  ungrab();
}

unsigned int SuperSpaceGrab::modifierOfKeysym(unsigned long keysym) const {
  Display* display = connection_.display();
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) {
    return 0;
  }
  UniqueCPtr<XModifierKeymap, &XFreeModifiermap> map(XGetModifierMapping(display));
  if (!map) {
    return 0;
  }
  // The map has eight rows, Shift through Mod5, of max_keypermod keycodes each; a keycode found in
  // row 6 yields 1u << 6.
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == code) {
        return 1u << modifier;
      }
    }
  }
  return 0;
}

int SuperSpaceGrab::grab() {
  if (grabbed_) {
    return 0;
  }
  Display* display = connection_.display();
  space_ = XKeysymToKeycode(display, XK_space);
  if (space_ == 0) {
    return kNoSpaceKey;
  }
  unsigned int super = modifierOfKeysym(XK_Super_L);
  // Falls back to Mod4Mask when Super_L is on no modifier row.
  superMask_ = super != 0 ? super : Mod4Mask;
  // A passive grab matches the modifier state exactly, so the lock
  // modifiers need grabs of their own.
  unsigned int numLock = modifierOfKeysym(XK_Num_Lock);
  std::vector<unsigned int> masks{superMask_, superMask_ | LockMask};
  // When Num Lock shares Super's bit, the extra masks would repeat the first two.
  if (numLock != 0 && numLock != superMask_) {
    masks.push_back(superMask_ | numLock);
    masks.push_back(superMask_ | numLock | LockMask);
  }
  // Every XGrabKey is followed by one sync, and the trap keeps only the first error. A BadAccess
  // on any mask fails the whole grab.
  XErrorTrap trap(display);
  for (unsigned int mask : masks) {
    XGrabKey(display, space_, mask, connection_.root(), False, GrabModeAsync, GrabModeAsync);
  }
  int status = trap.sync();
  if (status != 0) {
    // The grabs that did succeed are ours and would block the combination
    // for everyone else while doing nothing for us.
    for (unsigned int mask : masks) {
      XUngrabKey(display, space_, mask, connection_.root());
    }
    trap.sync();
    return status;
  }
  grabbedMasks_ = std::move(masks);
  grabbed_ = true;
  return 0;
}

void SuperSpaceGrab::ungrab() {
  if (!grabbed_) {
    return;
  }
  Display* display = connection_.display();
  XErrorTrap trap(display);
  for (unsigned int mask : grabbedMasks_) {
    XUngrabKey(display, space_, mask, connection_.root());
  }
  trap.sync();
  grabbedMasks_.clear();
  grabbed_ = false;
}

bool SuperSpaceGrab::spaceDown() const {
  Display* display = connection_.display();
  // Before any grab() space_ is 0, so the keycode is looked up here.
  KeyCode space = space_ != 0 ? space_ : XKeysymToKeycode(display, XK_space);
  if (space == 0) {
    return false;
  }
  char keys[32] = {};
  XQueryKeymap(display, keys);
  // Each of the 256 keycodes has one bit in the 32 bytes; keycode 65 is byte 8, bit 1.
  return (keys[space / 8] & (1 << (space % 8))) != 0;
}

bool SuperSpaceGrab::superHeld() const {
  XkbStateRec state{};
  if (XkbGetState(connection_.display(), XkbUseCoreKbd, &state) != Success) {
    return false;
  }
  return (state.mods & superMask_) != 0;
}

void SuperSpaceGrab::handleEvent(const XEvent& event) {
  if (!grabbed_) {
    return;
  }
  if (event.xany.type != KeyPress && event.xany.type != KeyRelease) {
    return;
  }
  if (event.xkey.keycode != space_) {
    return;
  }
  onEdge_(event.xany.type == KeyPress ? Edge::pressed : Edge::released);
}

}  // namespace vexilo::platform::x11
