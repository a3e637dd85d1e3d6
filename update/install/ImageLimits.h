// How large a release image may be: the download takes no more, and the
// release tool makes no manifest for an image that clients would refuse.
#pragma once

#include <cstdint>

namespace vexilo {

// Ceiling for the announced body length of an image and for its bytes.
inline constexpr std::int64_t maxImageBytes = 536'870'912;
// An empty body is no image (the download fails with "пустой образ").
inline constexpr std::int64_t minImageBytes = 1;

}  // namespace vexilo
