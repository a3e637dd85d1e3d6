/*
 * Parses sway IPC JSON replies into plain values: keyboards from get_inputs, the configured
 * layouts from get_config's text, the kind of change an input event announces, the success flags
 * of subscribe and run_command, and a window position beside the bar from get_workspaces and
 * get_outputs. Unreadable JSON gives nothing, an empty list, none or false, never a partial
 * result. The configuration text is scanned line by line rather than parsed, so only the last
 * xkb_layout and xkb_variant lines count.
 */
#include "platform/sway/SwayInputs.h"

#include <algorithm>

#include "platform/layouts/LayoutIdentifiers.h"
#include "platform/sway/SwayJson.h"

namespace vexilo::platform::sway {

namespace {

using json::field;
using json::Json;
using json::stringField;

// Inputs that are not keyboards, or have no non-empty array of layout names, are dropped, so each
// keyboard returned has at least one layout.
std::optional<SwayKeyboard> keyboardOf(const Json& input) {
  if (stringField(input, "type") != "keyboard") {
    return std::nullopt;
  }
  SwayKeyboard keyboard;
  keyboard.identifier = stringField(input, "identifier").value_or("");
  const Json* names = field(input, "xkb_layout_names");
  if (names == nullptr || !names->is_array() || names->empty()) {
    return std::nullopt;
  }
  for (const Json& name : *names) {
    // One unreadable name would shift every later group's position.
    if (!name.is_string()) {
      return std::nullopt;
    }
    keyboard.layoutNames.push_back(name.get<std::string>());
  }
  // A missing or non-unsigned index leaves activeIndex unset; groupInRange checks it against the
  // number of names.
  const Json* active = field(input, "xkb_active_layout_index");
  if (active != nullptr && active->is_number_unsigned()) {
    keyboard.activeIndex = groupInRange(active->get<std::uint64_t>(), keyboard.layoutNames.size());
  }
  return keyboard;
}

std::vector<std::string> splitList(std::string_view text) {
  // Empty items are kept, so positions match between the layout and variant lists: "us,ru" with
  // ",phonetic" pairs us with "" and ru with "phonetic"; an empty text gives one empty part.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    parts.emplace_back(
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) {
      return parts;
    }
    start = comma + 1;
  }
}

// The value after `keyword` on a configuration line ("xkb_layout us,ru",
// also inside an input block), without quotes.
std::optional<std::string> lastSetting(std::string_view config, std::string_view keyword) {
  // Each matching line overwrites the value, so the last one in the text wins.
  std::optional<std::string> value;
  std::size_t lineStart = 0;
  while (lineStart < config.size()) {
    std::size_t lineEnd = config.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) {
      lineEnd = config.size();
    }
    std::string_view line = config.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    std::size_t at = line.find(keyword);
    // Only the first occurrence of the keyword on a line is tried; a '#' before it marks the line
    // as a comment.
    if (at == std::string_view::npos || line.find('#') < at) {
      continue;
    }
    // The keyword must start a word and be followed by a blank, so "xkb_layout_extra" or
    // "my_xkb_layout" are skipped.
    bool wordStart = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t' || line[at - 1] == '{';
    std::string_view rest = line.substr(at + keyword.size());
    if (!wordStart || rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) {
      continue;
    }
    // The value skips blanks and quotes and ends at the next blank, quote or '}': in "input * {
    // xkb_layout \"us,ru\" }" it is us,ru.
    std::size_t begin = rest.find_first_not_of(" \t\"'");
    if (begin == std::string_view::npos) {
      continue;
    }
    std::size_t end = rest.find_first_of(" \t\"'}", begin);
    value =
        std::string(rest.substr(begin, end == std::string_view::npos ? rest.npos : end - begin));
  }
  return value;
}

}  // namespace

std::optional<std::vector<SwayKeyboard>> parseKeyboards(std::string_view reply) {
  std::optional<Json> inputs = json::parse(reply);
  if (!inputs || !inputs->is_array()) {
    return std::nullopt;
  }
  std::vector<SwayKeyboard> keyboards;
  for (const Json& input : *inputs) {
    if (std::optional<SwayKeyboard> keyboard = keyboardOf(input)) {
      keyboards.push_back(std::move(*keyboard));
    }
  }
  return keyboards;
}

// The first keyboard in the reply's order is the one followed.
std::optional<SwayKeyboard> followedKeyboard(const std::vector<SwayKeyboard>& keyboards) {
  if (keyboards.empty()) {
    return std::nullopt;
  }
  return keyboards.front();
}

std::vector<LayoutSpec> configuredLayouts(std::string_view getConfigReply) {
  std::optional<Json> reply = json::parse(getConfigReply);
  if (!reply) {
    return {};
  }
  std::optional<std::string> config = stringField(*reply, "config");
  if (!config) {
    return {};
  }
  std::optional<std::string> layouts = lastSetting(*config, "xkb_layout");
  if (!layouts) {
    return {};
  }
  // Without an xkb_variant line every layout gets the empty variant; with fewer variants than
  // layouts the rest get it too.
  std::vector<std::string> variants;
  if (std::optional<std::string> text = lastSetting(*config, "xkb_variant")) {
    variants = splitList(*text);
  }
  std::vector<LayoutSpec> specs;
  std::vector<std::string> names = splitList(*layouts);
  for (std::size_t i = 0; i < names.size(); ++i) {
    specs.push_back({names[i], i < variants.size() ? variants[i] : ""});
  }
  return specs;
}

// For each name the registry gives the layouts it describes; a name with none, or no registry,
// gets an empty spec at that position. Among several candidates the configured layout at the same
// position wins, then a configured one anywhere, then the registry's first: with candidates ru and
// ru(phonetic) and a configuration us,ru with variants ,phonetic, position 1 gives ru(phonetic).
std::vector<LayoutSpec> resolveLayouts(const std::vector<std::string>& names,
                                       const LayoutRegistry* registry,
                                       const std::vector<LayoutSpec>& configured) {
  auto same = [](const LayoutSpec& a, const LayoutSpec& b) {
    return a.layout == b.layout && a.variant == b.variant;
  };
  std::vector<LayoutSpec> specs;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<LayoutSpec> candidates;
    if (registry != nullptr) {
      candidates = registry->layoutsDescribedAs(names[i]);
    }
    if (candidates.empty()) {
      specs.emplace_back();
      continue;
    }
    auto isCandidate = [&](const LayoutSpec& named) {
      return std::any_of(candidates.begin(), candidates.end(),
                         [&](const LayoutSpec& c) { return same(c, named); });
    };
    if (i < configured.size() && isCandidate(configured[i])) {
      specs.push_back(configured[i]);
      continue;
    }
    auto anywhere = std::find_if(configured.begin(), configured.end(), isCandidate);
    specs.push_back(anywhere != configured.end() ? *anywhere : candidates.front());
  }
  return specs;
}

// A switch between existing layouts is "selected"; other changes, and unreadable events, are none.
InputEventChange inputEventChange(std::string_view payload) {
  std::optional<Json> event = json::parse(payload);
  if (!event) {
    return InputEventChange::none;
  }
  std::optional<std::string> change = stringField(*event, "change");
  if (!change) {
    return InputEventChange::none;
  }
  if (*change == "xkb_layout") {
    return InputEventChange::selected;
  }
  // A new keymap, or a keyboard coming or going, may change which layouts
  // the followed keyboard has.
  if (*change == "xkb_keymap" || *change == "added" || *change == "removed") {
    return InputEventChange::enabled;
  }
  return InputEventChange::none;
}

namespace {

bool succeeded(const Json& result) {
  const Json* success = field(result, "success");
  return success != nullptr && success->is_boolean() && success->get<bool>();
}

}  // namespace

// The subscribe reply is a single object; success must be a true boolean, not just present.
bool subscriptionAccepted(std::string_view reply) {
  std::optional<Json> result = json::parse(reply);
  return result && succeeded(*result);
}

namespace {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// All four of x, y, width and height must be integers under "rect"; any missing makes the whole
// box absent.
std::optional<Box> rectOf(const Json& object) {
  const Json* rect = field(object, "rect");
  if (rect == nullptr) {
    return std::nullopt;
  }
  Box box;
  for (auto [name, value] : {std::pair<const char*, int*>{"x", &box.x}, {"y", &box.y},
                             {"width", &box.width}, {"height", &box.height}}) {
    const Json* number = field(*rect, name);
    if (number == nullptr || !number->is_number_integer()) {
      return std::nullopt;
    }
    *value = number->get<int>();
  }
  return box;
}

}  // namespace

// Puts a window of the given size in the corner of the focused workspace's free area next to the
// bar, at its right edge. With an output at y 0 and a free area x 0, y 30, 1920 by 1050, a 300 by
// 200 window goes to (1620, 30); with the bar at the bottom (free area y 0) it goes to (1620,
// 850). A window larger than the area stays at the area's left or top edge.
std::optional<std::pair<int, int>> besideTheBar(std::string_view workspacesReply,
                                                std::string_view outputsReply, int width,
                                                int height) {
  std::optional<Json> workspaces = json::parse(workspacesReply);
  std::optional<Json> outputs = json::parse(outputsReply);
  if (!workspaces || !workspaces->is_array() || !outputs || !outputs->is_array()) {
    return std::nullopt;
  }
  for (const Json& workspace : *workspaces) {
    const Json* focused = field(workspace, "focused");
    if (focused == nullptr || !focused->is_boolean() || !focused->get<bool>()) {
      continue;
    }
    std::optional<Box> free = rectOf(workspace);
    std::optional<std::string> outputName = stringField(workspace, "output");
    if (!free || !outputName) {
      return std::nullopt;
    }
    for (const Json& output : *outputs) {
      if (stringField(output, "name") != outputName) {
        continue;
      }
      std::optional<Box> whole = rectOf(output);
      if (!whole) {
        return std::nullopt;
      }
      // A bar at the top leaves the free part lower than the output's top.
      const bool barOnTop = free->y > whole->y;
      const int x = free->x + std::max(0, free->width - width);
      const int y = barOnTop ? free->y : free->y + std::max(0, free->height - height);
      return std::pair(x, y);
    }
    // Only the first focused workspace is tried; its output missing from the outputs reply gives
    // nothing.
    return std::nullopt;
  }
  return std::nullopt;
}

// run_command answers one result per command; an empty array counts as failure.
bool commandsSucceeded(std::string_view reply) {
  std::optional<Json> results = json::parse(reply);
  if (!results || !results->is_array() || results->empty()) {
    return false;
  }
  return std::all_of(results->begin(), results->end(), succeeded);
}

}  // namespace vexilo::platform::sway
