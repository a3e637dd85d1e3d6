// Windows in a test's sway session: each a client of its own (the test
// window program, titled as asked), found in sway's tree by its title, and
// named afterwards by its container id, as sway names it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/wayland/SwaySession.h"

namespace vexilo::test {

// The id of the first node of sway's tree, as swaymsg gives it now, for
// which `wanted` holds.
inline std::optional<std::uint64_t> nodeInTree(
    const SwaySession& session, const std::function<bool(const nlohmann::json&)>& wanted) {
  const nlohmann::json root =
      nlohmann::json::parse(session.msg({"-t", "get_tree"}).out, nullptr, false);
  std::vector<const nlohmann::json*> pending{&root};
  while (!pending.empty()) {
    const nlohmann::json* node = pending.back();
    pending.pop_back();
    if (!node->is_object()) {
      continue;
    }
    if (wanted(*node) && node->value("id", nlohmann::json()).is_number_unsigned()) {
      return node->at("id").get<std::uint64_t>();
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
      if (node->value(children, nlohmann::json()).is_array()) {
        for (const auto& child : node->at(children)) {
          pending.push_back(&child);
        }
      }
    }
  }
  return std::nullopt;
}

struct TestWindow {
  std::unique_ptr<Background> client;
  std::uint64_t id = 0;
};

// Opens a window titled `title` with the program `windowProgram` and waits
// until sway shows it; nothing when it does not.
inline std::optional<TestWindow> openWindow(const SwaySession& session,
                                            const std::string& windowProgram,
                                            const std::string& title) {
  TestWindow window;
  window.client = std::make_unique<Background>(
      session.asUser({session.reachable(windowProgram), title}), session.environment(),
      session.directory() / ("window-" + title + ".out"));
  std::optional<std::uint64_t> id;
  if (!waitUntil(
          [&] {
            id = nodeInTree(session, [&](const nlohmann::json& node) {
              return node.value("name", nlohmann::json()) == title;
            });
            return id.has_value();
          },
          std::chrono::seconds(20))) {
    return std::nullopt;
  }
  window.id = *id;
  return window;
}

// The node with sway's focus: a window, or a workspace.
inline std::optional<std::uint64_t> focusedNode(const SwaySession& session) {
  return nodeInTree(session, [](const nlohmann::json& node) {
    return node.value("focused", nlohmann::json()) == true;
  });
}

// Gives `window` the focus, as a user's command does, and waits until sway
// shows it there.
inline bool focusWindow(const SwaySession& session, std::uint64_t window) {
  return session.msg({"[con_id=" + std::to_string(window) + "]", "focus"}).status == 0 &&
         waitUntil([&] { return focusedNode(session) == window; }, std::chrono::seconds(10));
}

}  // namespace vexilo::test
