// Property-list values as the rest of the program sees them, and their file forms.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vexilo::platform {

struct PlistValue;
using PlistDictionary = std::map<std::string, PlistValue>;
using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<std::uint8_t>;

// One property-list value. Types are kept apart so that callers can tell a
// text from a number, as stored files may hold either under the same key.
struct PlistValue {
  std::variant<std::string, std::int64_t, double, bool, PlistDictionary, PlistArray, PlistData>
      value;

  PlistValue() : value(std::string()) {}
  PlistValue(std::string s) : value(std::move(s)) {}
  PlistValue(const char* s) : value(std::string(s)) {}
  PlistValue(std::int64_t i) : value(i) {}
  PlistValue(int i) : value(static_cast<std::int64_t>(i)) {}
  PlistValue(double d) : value(d) {}
  PlistValue(bool b) : value(b) {}
  PlistValue(PlistDictionary d) : value(std::move(d)) {}
  PlistValue(PlistArray a) : value(std::move(a)) {}
  PlistValue(PlistData d) : value(std::move(d)) {}

  const std::string* string() const { return std::get_if<std::string>(&value); }
  const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
  const double* real() const { return std::get_if<double>(&value); }
  const bool* boolean() const { return std::get_if<bool>(&value); }
  const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&value); }
  const PlistArray* array() const { return std::get_if<PlistArray>(&value); }
  const PlistData* data() const { return std::get_if<PlistData>(&value); }

  friend bool operator==(const PlistValue&, const PlistValue&) = default;
};

enum class PlistFormat { xml, binary };

// Parses XML or binary property-list bytes; nullopt when they are neither,
// hold a type this program does not keep (dates, UIDs), text holding a NUL
// character, or a value nested deeper than 64 levels, or would unfold past
// the limits of every property list read (PropertyListShape.h). A key given
// twice in a dictionary keeps its last value.
std::optional<PlistValue> parsePropertyList(const std::string& bytes);
// Empty when the value has no faithful form of that kind: the binary form
// for a string or key that is not UTF-8.
std::string serializePropertyList(const PlistValue& value, PlistFormat format);

// nullopt when the file is missing, unreadable or not a property list.
std::optional<PlistValue> readPropertyListFile(const std::filesystem::path& path);
// Replaces the file atomically (see writeFileAtomically); false on any failure.
bool writePropertyListFile(const std::filesystem::path& path, const PlistValue& value,
                           PlistFormat format = PlistFormat::xml);

}  // namespace vexilo::platform
