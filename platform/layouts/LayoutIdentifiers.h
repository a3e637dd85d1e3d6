// The input-source identifiers of XKB layouts, the same on every display
// server, so that a flag chosen in an X11 session is found again in a
// Wayland one.
#pragma once

#include <string>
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

}  // namespace vexilo::platform
