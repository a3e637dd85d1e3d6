// Unpredictable bytes from the library's seeded generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexilo::platform {

// nullopt when the generator cannot deliver (never zeros in its place).
std::optional<std::vector<std::uint8_t>> randomBytes(std::size_t count);

// A random (version 4, RFC 9562) UUID.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Upper-case 8-4-4-4-12 hexadecimal text.
  std::string text() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// nullopt when the generator cannot deliver.
std::optional<Uuid> randomUuid();

}  // namespace vexilo::platform
