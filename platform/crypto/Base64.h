// Base64 in the standard alphabet of RFC 4648, with "=" padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo::platform {

// Strict decoding: only the 64 alphabet characters, complete groups of four,
// and at most two "=" closing the last group. Line breaks, spaces, the URL-safe
// alphabet and missing padding are refused, so that a signed document has one
// spelling and nothing can be smuggled between the characters.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Padded, on one line.
std::string base64Encode(std::span<const std::uint8_t> bytes);

}  // namespace vexilo::platform
