// Unpredictable bytes from the library's seeded generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vexilo::platform {

// nullopt when the generator cannot deliver (never zeros in its place).
std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count);

}  // namespace vexilo::platform
