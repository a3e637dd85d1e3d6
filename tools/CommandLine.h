// Argument handling shared by the release tool's commands.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vexilo::release {

struct Options {
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  std::vector<std::string> positional;
};

// `arguments` begins with the command name, which is skipped. Options in
// `valued` take their value from the next argument; each option may appear
// once; anything else that starts with "-" (except "-" itself) is an error.
std::optional<Options> parseOptions(const std::vector<std::string>& arguments,
                                    const std::set<std::string>& valued,
                                    const std::set<std::string>& switches);

// Prints the usage text on `err`; returns exitUsage.
int usage(std::ostream& err);

// Prints "vexilo-release: " and `what` on `err`; returns exitUsage.
int cannot(std::ostream& err, const std::string& what);

// A whole decimal integer with an optional sign, or nullopt.
std::optional<std::int64_t> parseInteger(const std::string& text);

}  // namespace vexilo::release
