#include "platform/x11/XkbLayouts.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>

namespace vexilo::platform::x11 {

namespace {

using KeyboardHandle = UniqueCPtr<XkbDescRec, +[](XkbDescPtr desc) {
  XkbFreeKeyboard(desc, XkbAllComponentsMask, True);
}>;

int groupCount(XkbDescPtr desc) {
  if (desc->ctrls == nullptr) {
    return 0;
  }
  return std::clamp<int>(desc->ctrls->num_groups, 0, XkbNumKbdGroups);
}

}  // namespace

XkbLayouts::XkbLayouts(XConnection& connection, ChangeHandler onChange)
    : connection_(connection), onChange_(std::move(onChange)) {
  Display* display = connection_.display();
  // The locked group is the layout the user chose; a group latched or held
  // for one key (a level-shift style switch) is not a change of layout.
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupLockMask, XkbGroupLockMask);
  unsigned int keyboardEvents = XkbNewKeyboardNotifyMask | XkbNamesNotifyMask;
  XkbSelectEvents(display, XkbUseCoreKbd, keyboardEvents, keyboardEvents);
  // setxkbmap and the desktops load the keymap first and write the names it
  // came from afterwards; identifiers are read from those names, so their
  // change is the moment the new layouts can be read.
  rulesNamesAtom_ = connection_.atom("_XKB_RULES_NAMES");
  connection_.addRootEvents(PropertyChangeMask);
  connection_.addEventHandler([this](const XEvent& event) { handleEvent(event); });
}

std::optional<std::vector<XkbLayout>> XkbLayouts::layouts() const {
  Display* display = connection_.display();
  KeyboardHandle desc(XkbAllocKeyboard());
  if (!desc) {
    return std::nullopt;
  }
  desc->dpy = display;
  desc->device_spec = XkbUseCoreKbd;
  if (XkbGetControls(display, XkbGroupsWrapMask, desc.get()) != Success) {
    return std::nullopt;
  }
  if (XkbGetNames(display, XkbGroupNamesMask | XkbSymbolsNameMask, desc.get()) != Success) {
    return std::nullopt;
  }
  int count = groupCount(desc.get());

  // setxkbmap records what it was asked for on the root window; that names
  // the variants too. A keymap loaded some other way (xkbcomp) leaves the
  // property stale, so it counts only when it names as many groups as the
  // keyboard has; the keymap's symbols name is the fallback.
  std::vector<LayoutSpec> specs;
  Atom rulesAtom = connection_.atom("_XKB_RULES_NAMES", true);
  if (rulesAtom != None) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    int status = XGetWindowProperty(display, connection_.root(), rulesAtom, 0, 4096, False,
                                    XA_STRING, &type, &format, &items, &remaining, &raw);
    XMemory<unsigned char> data(raw);
    if (status == Success && type == XA_STRING && format == 8 && data) {
      specs = layoutsFromRulesNames(std::string(reinterpret_cast<char*>(data.get()), items));
    }
  }
  if (static_cast<int>(specs.size()) != count && desc->names != nullptr) {
    std::optional<std::string> symbols = connection_.atomName(desc->names->symbols);
    specs = layoutsFromSymbolsName(symbols.value_or(""), count);
  }

  std::vector<std::string> identifiers = layoutIdentifiers(specs, count);
  std::vector<XkbLayout> result;
  for (int group = 0; group < count; ++group) {
    XkbLayout layout;
    layout.group = group;
    layout.identifier = identifiers[static_cast<std::size_t>(group)];
    if (desc->names != nullptr) {
      layout.name = connection_.atomName(desc->names->groups[group]).value_or("");
    }
    result.push_back(std::move(layout));
  }
  return result;
}

std::optional<int> XkbLayouts::lockedGroup() const {
  XkbStateRec state{};
  if (XkbGetState(connection_.display(), XkbUseCoreKbd, &state) != Success) {
    return std::nullopt;
  }
  return static_cast<int>(state.locked_group);
}

std::optional<XkbLayout> XkbLayouts::current() const {
  std::optional<int> group = lockedGroup();
  if (!group) {
    return std::nullopt;
  }
  std::optional<std::vector<XkbLayout>> all = layouts();
  if (!all || *group < 0) {
    return std::nullopt;
  }
  // A new keymap with fewer groups leaves the old number locked until the
  // next key, which the server then types in the wrapped group.
  std::optional<std::size_t> inRange =
      groupInRange(static_cast<std::uint64_t>(*group), all->size());
  if (!inRange) {
    return std::nullopt;
  }
  return (*all)[*inRange];
}

int XkbLayouts::select(const std::string& identifier) const {
  std::optional<std::vector<XkbLayout>> all = layouts();
  if (!all) {
    return 2;
  }
  auto found = std::find_if(all->begin(), all->end(), [&](const XkbLayout& layout) {
    return layout.identifier == identifier;
  });
  if (found == all->end()) {
    return 1;
  }
  Display* display = connection_.display();
  XErrorTrap trap(display);
  if (!XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(found->group))) {
    return 2;
  }
  return trap.sync() == 0 ? 0 : 2;
}

void XkbLayouts::handleEvent(const XEvent& event) {
  if (event.type == PropertyNotify) {
    if (event.xproperty.window == connection_.root() && event.xproperty.atom == rulesNamesAtom_) {
      onChange_(Change::enabled);
    }
    return;
  }
  if (event.type != connection_.xkbEventBase()) {
    return;
  }
  const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
  switch (xkb.any.xkb_type) {
    case XkbStateNotify:
      if ((xkb.state.changed & XkbGroupLockMask) != 0) {
        onChange_(Change::selected);
      }
      return;
    case XkbNewKeyboardNotify:
    case XkbNamesNotify:
      onChange_(Change::enabled);
      return;
    default:
      return;
  }
}

}  // namespace vexilo::platform::x11
