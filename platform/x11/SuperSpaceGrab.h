// Super+Space as a global hot key: a passive grab of Space with the Super
// modifier on the root window, and the key state that tells when both keys
// are up again.
#pragma once

#include <functional>

#include "platform/x11/XConnection.h"

namespace vexilo::platform::x11 {

class SuperSpaceGrab {
 public:
  enum class Edge { pressed, released };
  using EdgeHandler = std::function<void(Edge)>;

  // Statuses besides 0: an X error code (BadAccess 10 when another client
  // holds the combination), or kNoSpaceKey when the keymap has no Space.
  static constexpr int kNoSpaceKey = 1000;

  SuperSpaceGrab(XConnection& connection, EdgeHandler onEdge);
  ~SuperSpaceGrab();
  SuperSpaceGrab(const SuperSpaceGrab&) = delete;
  SuperSpaceGrab& operator=(const SuperSpaceGrab&) = delete;

  // Grabs Super+Space, also with Caps Lock and Num Lock on. All or nothing:
  // when the server refuses one combination, none stays grabbed.
  int grab();
  void ungrab();
  bool grabbed() const { return grabbed_; }

  bool spaceDown() const;
  bool superHeld() const;

 private:
  void handleEvent(const XEventData& event);
  unsigned int modifierOfKeysym(unsigned long keysym) const;

  XConnection& connection_;
  EdgeHandler onEdge_;
  unsigned int space_ = 0;
  unsigned int superMask_ = 1u << 6;  // Mod4
  bool grabbed_ = false;
  std::vector<unsigned int> grabbedMasks_;
};

}  // namespace vexilo::platform::x11
