// The input-source identifiers of XKB layouts, the same on every display
// server, so that a flag chosen in an X11 session is found again in a
// Wayland one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::platform {

struct LayoutSpec {
  std::string layout;
  std::string variant;
};

// Identifiers for the groups: "xkb:" with layout and "(variant)"; a group
// without a known layout is "xkb:group<N>"; a repeated identifier gets
// "#<N>" (its group number) so that each group keeps its own.
std::vector<std::string> layoutIdentifiers(const std::vector<LayoutSpec>& specs, int groupCount);

struct XkbLayoutName {
  std::string layout;
  std::string variant;  // empty for the layout itself
  friend bool operator==(const XkbLayoutName&, const XkbLayoutName&) = default;
};

// The layout and variant of an XKB input source's identifier: "xkb:us",
// "xkb:ua(phonetic)", with the "#N" that tells a repeated layout's groups
// apart ignored. Nothing for an identifier of another form ("xkb:group3" is
// a layout the registry will not know).
std::optional<XkbLayoutName> xkbLayoutName(std::string_view sourceIdentifier);

// The identifier of a variant's layout: "xkb:ru" for "xkb:ru(winkeys)" and
// "xkb:ru(winkeys)#2". Nothing for a plain layout or another form.
std::optional<std::string> baseLayoutIdentifier(std::string_view sourceIdentifier);

// The group that `group` selects in a keymap of `groupCount` groups: XKB
// wraps a group past the last one into range, so after the list of layouts
// shrinks the keyboard types in group `group` modulo the count (the server
// reports the stale number until the next key). Nothing for no groups.
std::optional<std::size_t> groupInRange(std::uint64_t group, std::size_t groupCount);

}  // namespace vexilo::platform
