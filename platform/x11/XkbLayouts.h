// The XKB groups of the core keyboard as input sources: one per configured
// group, in group order, named as the X server names them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/XConnection.h"
#include "platform/x11/XkbLayoutNames.h"

namespace vexilo::platform::x11 {

struct XkbLayout {
  int group = 0;           // 0-based XKB group index
  std::string identifier;  // "xkb:us", "xkb:us(dvorak)"; unique among the groups
  std::string name;        // the server's group name ("English (US)"); may be empty
};

class XkbLayouts {
 public:
  enum class Change { selected, enabled };
  using ChangeHandler = std::function<void(Change)>;

  // Selects the XKB events that announce changes on `connection`, and the
  // root window's property changes (the names the keymap was made from),
  // and reports them to `onChange` as the connection dispatches its events.
  XkbLayouts(XConnection& connection, ChangeHandler onChange);

  // The configured groups, in order; nothing when the keyboard description
  // cannot be read.
  std::optional<std::vector<XkbLayout>> layouts() const;
  // The locked group's layout, if the keyboard can be read; a group past
  // the last one counts as XKB wraps it into range.
  std::optional<XkbLayout> current() const;
  // Locks the group of the layout with `identifier`: 0 when the request was
  // made, otherwise a non-zero status (unknown identifier 1, refused 2).
  int select(const std::string& identifier) const;
  // The locked group as the server reports it, which may be out of range.
  std::optional<int> lockedGroup() const;

 private:
  void handleEvent(const XEventData& event);

  XConnection& connection_;
  ChangeHandler onChange_;
  XAtom rulesNamesAtom_ = 0;
};

}  // namespace vexilo::platform::x11
