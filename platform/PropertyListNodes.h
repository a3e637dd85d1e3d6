// libplist's own node trees, for the platform code that must carry a
// property list through a rewrite without losing what it does not read:
// dates, UIDs, integers beyond 63 bits, anything nested deeper than the
// program's values go. Only platform sources include this header.
#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>

#include "platform/PropertyList.h"
#include "core/UniqueCPtr.h"

namespace vexilo::platform {

using PlistNode = UniqueCPtr<void, &plist_free>;

// The tree of XML or binary property-list bytes; null when they are neither,
// when a string or key holds a NUL character, or when they would unfold
// past kPlistLimits (PropertyListShape.h: nested deeper than 128 levels,
// more than 4,096 values and keys, ...). A key that a dictionary holds more
// than once keeps its last value only.
PlistNode parsePropertyListNode(const std::string& bytes);
// Which of the two forms `bytes` are in (binary when they say so).
PlistFormat formatOf(const std::string& bytes);
// Empty when the tree cannot be written in that form: the binary form for a
// string or key that is not UTF-8.
std::string serializePropertyListNode(plist_t node, PlistFormat format);

// The node as a program value; nullopt for a type the program does not keep
// (dates, UIDs) anywhere inside it, or for nesting beyond the limit.
std::optional<PlistValue> valueOfNode(plist_t node);
PlistNode nodeOfValue(const PlistValue& value);

}  // namespace vexilo::platform
