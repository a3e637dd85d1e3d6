/*
 * Reads the selected keyboard source and its identifier and localized name. Both properties go
 * through propertyString. sourceName falls back to the identifier when a source has no name, and
 * the optional overloads return nullopt for an absent source.
 */
#include "input/InputSourceServices.h"

namespace vexilo {

std::optional<platform::InputSource> currentInputSource(platform::InputSources& sources) {
  return sources.currentKeyboardInputSource();
}

std::optional<std::string> propertyString(const platform::InputSource& source,
                                          InputSourceProperty key) {
  switch (key) {
    case InputSourceProperty::inputSourceID:
      return source.identifier;
    case InputSourceProperty::localizedName:
      return source.localizedName;
  }
  // Reached only for a key value outside the enumerators.
  return std::nullopt;
}

std::optional<std::string> sourceID(const platform::InputSource& source) {
  return propertyString(source, InputSourceProperty::inputSourceID);
}

std::optional<std::string> sourceName(const platform::InputSource& source) {
  // Example: a source with no localized name but identifier "x" yields "x".
  if (auto name = propertyString(source, InputSourceProperty::localizedName)) {
    return name;
  }
  return sourceID(source);
}

std::optional<std::string> sourceID(const std::optional<platform::InputSource>& source) {
  if (!source) {
    return std::nullopt;
  }
  return sourceID(*source);
}

std::optional<std::string> sourceName(const std::optional<platform::InputSource>& source) {
  if (!source) {
    return std::nullopt;
  }
  return sourceName(*source);
}

}  // namespace vexilo
