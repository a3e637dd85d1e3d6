/*
 * Builds and parses the "xkb:"-prefixed identifiers of keyboard groups. layoutIdentifiers turns
 * each group's layout and variant into "xkb:layout(variant)". xkbLayoutName reverses that and
 * drops any "#N" suffix, so groups that repeat a layout parse to the same name.
 * baseLayoutIdentifier is built on that parser, and groupInRange maps a reported group number into
 * the keymap's range.
 */
#include "platform/layouts/LayoutIdentifiers.h"

#include <algorithm>

namespace vexilo::platform {

namespace {

constexpr std::string_view kIdentifierPrefix = "xkb:";

}  // namespace

std::vector<std::string> layoutIdentifiers(const std::vector<LayoutSpec>& specs, int groupCount) {
  std::vector<std::string> identifiers;
  // A group past the end of specs, or one with an empty layout, gets the numbered form; N is
  // one-based, so group 0 becomes "xkb:group1".
  for (int group = 0; group < groupCount; ++group) {
    std::size_t index = static_cast<std::size_t>(group);
    std::string identifier;
    if (index < specs.size() && !specs[index].layout.empty()) {
      identifier = std::string(kIdentifierPrefix) + specs[index].layout;
      if (!specs[index].variant.empty()) {
        identifier += "(" + specs[index].variant + ")";
      }
    } else {
      identifier = std::string(kIdentifierPrefix) + "group" + std::to_string(group + 1);
    }
    // With specs {us} and {us}, the first group keeps "xkb:us" and the second becomes "xkb:us#2".
    if (std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end()) {
      identifier += "#" + std::to_string(group + 1);
    }
    identifiers.push_back(identifier);
  }
  return identifiers;
}

std::optional<XkbLayoutName> xkbLayoutName(std::string_view identifier) {
  if (!identifier.starts_with(kIdentifierPrefix)) {
    return std::nullopt;
  }
  identifier.remove_prefix(kIdentifierPrefix.size());
  if (std::size_t repeat = identifier.find('#'); repeat != std::string_view::npos) {
    identifier = identifier.substr(0, repeat);
  }
  XkbLayoutName name;
  std::size_t open = identifier.find('(');
  if (open == std::string_view::npos) {
    name.layout = std::string(identifier);
  } else {
    if (!identifier.ends_with(')')) {
      return std::nullopt;
    }
    name.layout = std::string(identifier.substr(0, open));
    // Takes the text between "(" and the final ")": for "ru(winkeys)", open is 2 and size is 11,
    // so substr(3, 7) gives "winkeys"; "ru()" yields an empty variant and is rejected.
    name.variant = std::string(identifier.substr(open + 1, identifier.size() - open - 2));
    if (name.variant.empty()) {
      return std::nullopt;
    }
  }
  if (name.layout.empty()) {
    return std::nullopt;
  }
  return name;
}

std::optional<std::string> baseLayoutIdentifier(std::string_view identifier) {
  std::optional<XkbLayoutName> name = xkbLayoutName(identifier);
  if (!name || name->variant.empty()) {
    return std::nullopt;
  }
  return std::string(kIdentifierPrefix) + name->layout;
}

std::optional<std::size_t> groupInRange(std::uint64_t group, std::size_t groupCount) {
  if (groupCount == 0) {
    return std::nullopt;
  }
  // Wraps as the server does: group 5 in a keymap of 3 groups selects group 2.
  return static_cast<std::size_t>(group % groupCount);
}

}  // namespace vexilo::platform
