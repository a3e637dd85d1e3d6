// Reading keyboard input sources: the selected one and its identifier and name.
#pragma once

#include <optional>
#include <string>

#include "platform/interactive/InputSources.h"

namespace vexilo {

enum class InputSourceProperty { inputSourceID, localizedName };

// The selected keyboard source, or nullopt.
std::optional<platform::InputSource> currentInputSource(platform::InputSources& sources);
// The property as text; absent when the source has none.
std::optional<std::string> propertyString(const platform::InputSource& source,
                                          InputSourceProperty key);
std::optional<std::string> sourceID(const platform::InputSource& source);
// The localized name, else the identifier, else absent.
std::optional<std::string> sourceName(const platform::InputSource& source);

// The same for a source that may be absent (absent in, absent out).
std::optional<std::string> sourceID(const std::optional<platform::InputSource>& source);
std::optional<std::string> sourceName(const std::optional<platform::InputSource>& source);

}  // namespace vexilo
