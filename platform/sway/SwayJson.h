// Reading sway's JSON as outside input: parsed without exceptions, and each
// field looked up with its type checked; a field of the wrong type is
// treated as one that is not there. Inside platform/sway only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexilo::platform::sway::json {

using Json = nlohmann::json;

// Nothing for text that is not JSON.
inline std::optional<Json> parse(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

inline const Json* field(const Json& object, const char* name) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

inline std::optional<std::string> stringField(const Json& object, const char* name) {
  const Json* value = field(object, name);
  if (value == nullptr || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

}  // namespace vexilo::platform::sway::json
