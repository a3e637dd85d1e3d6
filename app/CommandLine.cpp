/*
 * Maps command-line words to a mode and a feed value. selectMode walks a fixed table in priority
 * order, while feedArgument returns the word after the first "--feed".
 */
#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace vexilo {

namespace {

struct ModeArgument {
  std::string_view argument;
  Mode mode;
};

// The order of this table is the order in which modes win.
constexpr std::array<ModeArgument, 9> kModeArguments{{
    {"--version", Mode::version},
    {"--help", Mode::help},
    {"-h", Mode::help},
    {"--doctor", Mode::doctor},
    {"--check-update", Mode::checkUpdate},
    {"--install-update", Mode::installUpdate},
    {"--autostart-status", Mode::autostartStatus},
    {"--enable-login", Mode::enableLogin},
    {"--disable-login", Mode::disableLogin},
}};

}  // namespace

// The table's order decides, not the arguments' order: {"vexilo", "--doctor", "--version"} gives
// Mode::version.
Mode selectMode(const std::vector<std::string>& arguments) {
  for (const auto& [argument, mode] : kModeArguments) {
    if (std::find(arguments.begin(), arguments.end(), argument) != arguments.end()) {
      return mode;
    }
  }
  return Mode::interactive;
}

std::optional<std::string> feedArgument(const std::vector<std::string>& arguments) {
  auto feed = std::find(arguments.begin(), arguments.end(), "--feed");
  // A trailing "--feed" with no value yields nullopt rather than reading past the end.
  if (feed == arguments.end() || std::next(feed) == arguments.end()) {
    return std::nullopt;
  }
  return *std::next(feed);
}

}  // namespace vexilo
