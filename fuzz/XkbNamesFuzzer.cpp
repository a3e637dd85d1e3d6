// Feeds arbitrary bytes to the readers of the layout names any X client can
// set: the _XKB_RULES_NAMES property's text and a keymap's symbols name,
// then to the identifiers made from them. The first byte picks the number
// of groups (0 to 4, as the server has them); the rest is the text.
// Promised, by a reading independent of the parsers':
//  - the rules names give one layout per comma-separated entry of their
//    third field, and written back in that form they read the same;
//  - the symbols name gives exactly one entry per group, none of them a
//    part that only adds keys;
//  - every group gets one identifier, all different, each naming its layout;
//  - an identifier is a settings key: stored in the settings file's forms,
//    it reads back the same (or the binary form refuses it).
// A broken promise aborts, like a sanitizer report.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/x11/XkbLayoutNames.h"

namespace {

using namespace vexilo::platform;
using namespace vexilo::platform::x11;

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

std::vector<std::string> fields(std::string_view text, char separator) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == separator) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::string joined(const std::vector<LayoutSpec>& specs, std::string LayoutSpec::*part) {
  std::string text;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    text += (i ? "," : "") + specs[i].*part;
  }
  return text;
}

bool sameSpecs(const std::vector<LayoutSpec>& a, const std::vector<LayoutSpec>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.layout == y.layout && x.variant == y.variant;
  });
}

void checkIdentifiers(const std::vector<LayoutSpec>& specs, int groups) {
  std::vector<std::string> identifiers = layoutIdentifiers(specs, groups);
  require(identifiers.size() == static_cast<std::size_t>(groups), "one identifier per group");
  require(
      std::set<std::string>(identifiers.begin(), identifiers.end()).size() == identifiers.size(),
      "identifiers are all different");
  PlistDictionary choices;
  for (std::size_t group = 0; group < identifiers.size(); ++group) {
    const std::string& identifier = identifiers[group];
    require(identifier.starts_with("xkb:"), "identifier of the xkb kind");
    if (group < specs.size() && !specs[group].layout.empty()) {
      require(identifier.starts_with("xkb:" + specs[group].layout), "identifier names its layout");
    }
    choices.emplace(identifier, "UA");
  }
  // The flag choices are kept under the identifiers in the settings file:
  // in XML any bytes; in the binary form only UTF-8, and the store writes
  // XML where that form would refuse.
  const PlistValue stored(PlistDictionary{{"FlagCountryByInputSource", choices}});
  const std::string xml = serializePropertyList(stored, PlistFormat::xml);
  auto reread = parsePropertyList(xml);
  require(reread && *reread == stored, "identifiers survive the settings file");
  const std::string binary = serializePropertyList(stored, PlistFormat::binary);
  if (!binary.empty()) {
    reread = parsePropertyList(binary);
    require(reread && *reread == stored, "identifiers survive the binary settings file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const int groups = data[0] % 5;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The rules names: rules, model, layouts, variants, options.
  std::vector<LayoutSpec> fromRules = layoutsFromRulesNames(text);
  std::vector<std::string> parts = fields(text, '\0');
  if (parts.size() < 4 || parts[2].empty()) {
    require(fromRules.empty(), "no layouts without a layouts field");
  } else {
    std::vector<std::string> layouts = fields(parts[2], ',');
    require(fromRules.size() == layouts.size(), "one layout per entry");
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      require(fromRules[i].layout == layouts[i], "layouts in order");
    }
    const std::string rewritten = parts[0] + '\0' + parts[1] + '\0' +
                                  joined(fromRules, &LayoutSpec::layout) + '\0' +
                                  joined(fromRules, &LayoutSpec::variant) + '\0';
    require(sameSpecs(layoutsFromRulesNames(rewritten), fromRules),
            "rules names read back the same");
  }
  checkIdentifiers(fromRules, groups);

  // The same bytes as a keymap's symbols name: an atom's name, which
  // reaches the program as a C string.
  const std::string symbols = text.substr(0, text.find('\0'));
  std::vector<LayoutSpec> fromSymbols = layoutsFromSymbolsName(symbols, groups);
  require(fromSymbols.size() == static_cast<std::size_t>(groups), "one entry per group");
  for (const LayoutSpec& named : fromSymbols) {
    if (named.layout.empty()) {
      continue;
    }
    require(named.layout.find_first_of("+|:(") == std::string::npos, "layout is one name");
    require(named.variant.find(')') == std::string::npos, "variant is what the parentheses hold");
    require(named.layout != "pc" && named.layout != "inet" && named.layout != "group",
            "a part that only adds keys is no layout");
  }
  checkIdentifiers(fromSymbols, groups);
  return 0;
}
