#include "platform/layouts/LayoutIdentifiers.h"

#include <algorithm>

namespace vexilo::platform {

std::vector<std::string> layoutIdentifiers(const std::vector<LayoutSpec>& specs, int groupCount) {
  std::vector<std::string> identifiers;
  for (int group = 0; group < groupCount; ++group) {
    std::size_t index = static_cast<std::size_t>(group);
    std::string identifier;
    if (index < specs.size() && !specs[index].layout.empty()) {
      identifier = "xkb:" + specs[index].layout;
      if (!specs[index].variant.empty()) {
        identifier += "(" + specs[index].variant + ")";
      }
    } else {
      identifier = "xkb:group" + std::to_string(group + 1);
    }
    if (std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end()) {
      identifier += "#" + std::to_string(group + 1);
    }
    identifiers.push_back(identifier);
  }
  return identifiers;
}

}  // namespace vexilo::platform
