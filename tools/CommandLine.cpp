/*
 * Provides the release tool's shared option parsing, its one-line message for inputs that cannot
 * be used, and whole-string integer parsing.
 */
#include "tools/CommandLine.h"

#include <charconv>
#include <ostream>

#include "platform/TextEncoding.h"
#include "tools/ReleaseTool.h"

namespace vexilo::release {

std::optional<Options> parseOptions(const std::vector<std::string>& arguments,
                                    const std::set<std::string>& valued,
                                    const std::set<std::string>& switches) {
  Options options;
  // Index 0 is the command name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (valued.count(argument)) {
      // A valued option at the very end, or given a second time, fails the whole parse:
      // {"manifest", "--url"} gives nullopt.
      if (i + 1 >= arguments.size() || options.values.count(argument)) {
        return std::nullopt;
      }
      // The value is taken as it stands, even when it starts with "-".
      options.values[argument] = arguments[++i];
      continue;
    }
    if (switches.count(argument)) {
      if (!options.flags.insert(argument).second) {
        return std::nullopt;
      }
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-') {
      return std::nullopt;
    }
    options.positional.push_back(argument);
  }
  return options;
}

int cannot(std::ostream& err, const std::string& what) {
  // `what` names files as they were given; one message stays one line.
  err << "vexilo-release: " << platform::printable(what) << "\n";
  return exitUsage;
}

std::optional<std::int64_t> parseInteger(const std::string& text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "-12" gives -12; "", "12x" and values out of int64 range give nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vexilo::release
