/*
 * Turns the keyboard's XKB names into one layout and variant per group. layoutsFromRulesNames
 * pairs the comma lists in the third and fourth NUL-separated fields of the rules names.
 * layoutsFromSymbolsName parses a symbols string, drops parts that only add keys, and places each
 * layout by its ":N" group suffix.
 */
#include "platform/x11/XkbLayoutNames.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vexilo::platform::x11 {

namespace {

// Keeps empty parts: "a,,b" gives {"a", "", "b"}, and empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Parts of a symbols name that add keys or options rather than a layout of
// their own group.
constexpr std::array<std::string_view, 14> kNonLayoutSymbols{
    "pc",     "inet",     "group",  "level3", "level5", "ctrl",     "compose",
    "altwin", "capslock", "keypad", "kpdl",   "nbsp",   "eurosign", "srvr_ctrl",
};

bool isLayoutSymbol(std::string_view name) {
  return std::find(kNonLayoutSymbols.begin(), kNonLayoutSymbols.end(), name) ==
         kNonLayoutSymbols.end();
}

// "us(intl)" gives layout us and variant intl; an unclosed "us(intl" gives layout us with no
// variant.
LayoutSpec specFromSymbol(std::string_view symbol) {
  LayoutSpec entry;
  std::size_t open = symbol.find('(');
  if (open == std::string_view::npos) {
    entry.layout = std::string(symbol);
    return entry;
  }
  entry.layout = std::string(symbol.substr(0, open));
  std::size_t close = symbol.find(')', open);
  if (close != std::string_view::npos) {
    entry.variant = std::string(symbol.substr(open + 1, close - open - 1));
  }
  return entry;
}

}  // namespace

std::vector<LayoutSpec> layoutsFromRulesNames(const std::string& property) {
  std::vector<std::string> fields = split(property, '\0');
  if (fields.size() < 4 || fields[2].empty()) {
    return {};
  }
  // Example: "evdev\0pc105\0us,ru\0,phonetic" gives {us, ""} and {ru, phonetic}; missing variants
  // stay empty, and extra ones are dropped.
  std::vector<std::string> layouts = split(fields[2], ',');
  std::vector<std::string> variants = split(fields[3], ',');
  std::vector<LayoutSpec> specs;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    specs.push_back({layouts[i], i < variants.size() ? variants[i] : std::string()});
  }
  return specs;
}

std::vector<LayoutSpec> layoutsFromSymbolsName(const std::string& symbols, int groupCount) {
  // One default entry per group, and none for a negative count; groups that no part names stay
  // default.
  std::vector<LayoutSpec> specs(static_cast<std::size_t>(std::max(groupCount, 0)));
  bool firstGroupSeen = false;
  std::string normalized = symbols;
  std::replace(normalized.begin(), normalized.end(), '|', '+');
  for (const std::string& part : split(normalized, '+')) {
    std::string_view symbol = part;
    int group = 1;
    std::size_t colon = symbol.find(':');
    if (colon != std::string_view::npos) {
      std::string_view number = symbol.substr(colon + 1);
      // Only a single digit from 1 to 4 counts; a part like "us:5" or "us:12" is skipped whole.
      if (number.size() != 1 || number[0] < '1' || number[0] > '4') {
        continue;
      }
      group = number[0] - '0';
      symbol = symbol.substr(0, colon);
    }
    LayoutSpec entry = specFromSymbol(symbol);
    if (entry.layout.empty() || !isLayoutSymbol(entry.layout)) {
      continue;
    }
    // Without ":N" only the first layout part is group 1; later plain parts
    // only add keys to it.
    if (colon == std::string_view::npos) {
      if (firstGroupSeen) {
        continue;
      }
      firstGroupSeen = true;
    }
    // Trace for "pc+us+ru:2+inet(evdev)" with 2 groups: pc and inet are dropped, us fills group 1,
    // and ru fills group 2. Groups past groupCount are dropped, which keeps the index in range.
    if (group <= groupCount) {
      specs[static_cast<std::size_t>(group - 1)] = entry;
    }
  }
  return specs;
}

}  // namespace vexilo::platform::x11
