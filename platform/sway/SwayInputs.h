// What sway's replies say about keyboards, read from their JSON with every
// field's type checked: a field of the wrong type counts as absent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/layouts/LayoutRegistry.h"

namespace vexilo::platform::sway {

struct SwayKeyboard {
  std::string identifier;  // sway's "vendor:product:name"
  // The keymap's names of its layouts ("English (US)"), in group order.
  std::vector<std::string> layoutNames;
  std::optional<std::size_t> activeIndex;
};

// The keyboards of a get_inputs reply that have layouts, in sway's order;
// nothing when the reply is not a JSON array.
std::optional<std::vector<SwayKeyboard>> parseKeyboards(std::string_view reply);

// The keyboard whose layouts the indicator shows: sway switches every
// keyboard together (`input type:keyboard`), so their lists normally agree;
// where they do not, the first keyboard in sway's order with layouts (the
// one attached first) is the one followed.
std::optional<SwayKeyboard> followedKeyboard(const std::vector<SwayKeyboard>& keyboards);

// The layouts and variants the configuration file sets with xkb_layout and
// xkb_variant (the last of each), from a get_config reply; empty when it
// sets none.
std::vector<LayoutSpec> configuredLayouts(std::string_view getConfigReply);

// The codes of the keyboard's layouts: each name through the registry's
// descriptions; where several layouts share a description, the one the
// configuration names at that position (or anywhere) wins, else the
// registry's first. A name the registry does not know leaves its entry empty
// (the identifier becomes "xkb:group<N>").
std::vector<LayoutSpec> resolveLayouts(const std::vector<std::string>& names,
                                       const LayoutRegistry* registry,
                                       const std::vector<LayoutSpec>& configured);

// Whether an "input" event changes the selected layout, the layouts, or
// neither; unreadable events change nothing.
enum class InputEventChange { none, selected, enabled };
InputEventChange inputEventChange(std::string_view payload);

// Where a window of `width` x `height` goes to sit beside the bar, in the
// layout's coordinates: at the end of the bar where the tray is (the
// right), against the bar's edge of the focused workspace (the part of the
// output the bar leaves free). Nothing when the replies of get_workspaces
// and get_outputs do not show a focused workspace on a known output.
std::optional<std::pair<int, int>> besideTheBar(std::string_view workspacesReply,
                                                std::string_view outputsReply, int width,
                                                int height);

// Whether every command of a run_command reply succeeded.
bool commandsSucceeded(std::string_view reply);
// Whether a subscribe reply ({"success": true}) accepted the subscription.
bool subscriptionAccepted(std::string_view reply);

}  // namespace vexilo::platform::sway
