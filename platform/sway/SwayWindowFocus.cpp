#include "platform/sway/SwayWindowFocus.h"

#include <vector>

#include "platform/sway/SwayInputs.h"
#include "platform/sway/SwayJson.h"

namespace vexilo::platform::sway {

namespace {

using json::field;
using json::Json;
using json::stringField;

// Container ids are unsigned integers; a negative number, a fraction or a
// string is no id.
std::optional<WindowId> idValue(const Json* value) {
  if (value == nullptr || !value->is_number_unsigned()) {
    return std::nullopt;
  }
  return value->get<std::uint64_t>();
}

std::optional<WindowId> idOf(const Json& node) {
  return idValue(field(node, "id"));
}

// A node's children, tiled and floating; nothing when either list is
// there but not a list.
std::optional<std::vector<const Json*>> childrenOf(const Json& node) {
  std::vector<const Json*> children;
  for (const char* name : {"nodes", "floating_nodes"}) {
    const Json* list = field(node, name);
    if (list == nullptr) {
      continue;
    }
    if (!list->is_array()) {
      return std::nullopt;
    }
    for (const Json& child : *list) {
      children.push_back(&child);
    }
  }
  return children;
}

bool isWindowContainer(const Json& node) {
  std::optional<std::string> type = stringField(node, "type");
  return type == "con" || type == "floating_con";
}

// The window that has the keyboard when `container` has the focus: the
// container itself when it holds a window, else (the user focused a split
// with `focus parent`) the child it focused last, down to a window: that
// one keeps the keyboard. Each step goes one level down the parsed tree, so
// the walk ends with it.
std::optional<WindowId> windowUnder(const Json& container) {
  const Json* node = &container;
  for (;;) {
    if (!isWindowContainer(*node)) {
      return std::nullopt;
    }
    std::optional<std::vector<const Json*>> children = childrenOf(*node);
    if (!children) {
      return std::nullopt;
    }
    if (children->empty()) {
      return idOf(*node);
    }
    const Json* order = field(*node, "focus");
    if (order == nullptr || !order->is_array() || order->empty()) {
      return std::nullopt;
    }
    std::optional<WindowId> last = idValue(&order->front());
    if (!last) {
      return std::nullopt;
    }
    const Json* next = nullptr;
    for (const Json* child : *children) {
      if (idOf(*child) == last) {
        next = child;
        break;
      }
    }
    if (next == nullptr) {
      return std::nullopt;
    }
    node = next;
  }
}

}  // namespace

WindowEvent windowEvent(std::uint32_t type, std::string_view payload) {
  if (type != kIpcWindowEvent && type != kIpcWorkspaceEvent) {
    return {};
  }
  std::optional<Json> event = json::parse(payload);
  if (!event) {
    return {};
  }
  std::optional<std::string> change = stringField(*event, "change");
  if (type == kIpcWorkspaceEvent) {
    // A workspace with windows gives the focus to one of them, and that
    // comes as a window event of its own; an empty one keeps it.
    const Json* current = field(*event, "current");
    if (change != "focus" || current == nullptr || stringField(*current, "type") != "workspace") {
      return {};
    }
    std::optional<std::vector<const Json*>> children = childrenOf(*current);
    if (!children || !children->empty()) {
      return {};
    }
    return {WindowChange::focus, std::nullopt};
  }
  const Json* container = field(*event, "container");
  if (container == nullptr) {
    return {};
  }
  if (change == "focus") {
    std::optional<WindowId> window = windowUnder(*container);
    if (!window) {
      return {};
    }
    return {WindowChange::focus, window};
  }
  if (change == "close") {
    std::optional<WindowId> window = idOf(*container);
    if (!window) {
      return {};
    }
    return {WindowChange::close, window};
  }
  return {};
}

std::optional<WindowId> focusedWindowInTree(std::string_view reply) {
  std::optional<Json> tree = json::parse(reply);
  if (!tree) {
    return std::nullopt;
  }
  // Depth first without recursion: the tree is outside input, and its depth
  // is whatever the peer chose.
  std::vector<const Json*> pending{&*tree};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    const Json* focused = field(*node, "focused");
    if (focused != nullptr && focused->is_boolean() && focused->get<bool>()) {
      // A workspace, an output or the root with the focus: no window has it.
      return windowUnder(*node);
    }
    if (std::optional<std::vector<const Json*>> children = childrenOf(*node)) {
      pending.insert(pending.end(), children->begin(), children->end());
    }
  }
  return std::nullopt;
}

std::unique_ptr<SwayWindowFocus> SwayWindowFocus::connect(const std::string& socketPath) {
  std::optional<SwayIpcConnection> requests = SwayIpcConnection::connect(socketPath);
  std::optional<SwayIpcConnection> events = SwayIpcConnection::connect(socketPath);
  if (!requests || !events) {
    return nullptr;
  }
  // A compositor that speaks the protocol but keeps no tree of windows
  // cannot say which one has the focus.
  std::string tree;
  if (requests->request(IpcType::getTree, "", tree) != IpcStatus::ok || !json::parse(tree)) {
    return nullptr;
  }
  return std::unique_ptr<SwayWindowFocus>(
      new SwayWindowFocus(socketPath, std::move(*requests), std::move(*events)));
}

SwayWindowFocus::SwayWindowFocus(std::string socketPath, SwayIpcConnection requests,
                                 SwayIpcConnection events)
    : socketPath_(std::move(socketPath)),
      requests_(std::move(requests)),
      events_(std::move(events)) {}

std::optional<WindowId> SwayWindowFocus::focusedWindow() {
  if (!requests_) {
    requests_ = SwayIpcConnection::connect(socketPath_);
    if (!requests_) {
      return std::nullopt;
    }
  }
  std::string tree;
  if (requests_->request(IpcType::getTree, "", tree) != IpcStatus::ok) {
    requests_.reset();
    return std::nullopt;
  }
  return focusedWindowInTree(tree);
}

void SwayWindowFocus::startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                                     std::function<void(WindowId)> windowClosed) {
  focusChanged_ = std::move(focusChanged);
  windowClosed_ = std::move(windowClosed);
  if (subscribed_) {
    return;
  }
  // Before the caller reads the focused window: a move after that read
  // then still comes as an event.
  std::string reply;
  IpcStatus status = events_.request(IpcType::subscribe, R"(["window","workspace"])", reply);
  subscribed_ = status == IpcStatus::ok && subscriptionAccepted(reply);
}

void SwayWindowFocus::stopFollowing() {
  focusChanged_ = nullptr;
  windowClosed_ = nullptr;
}

bool SwayWindowFocus::dispatchEvents() {
  IpcStatus status = events_.readAvailable();
  while (std::optional<IpcMessage> message = events_.nextMessage()) {
    WindowEvent event = windowEvent(message->type, message->payload);
    // A copy: a handler may stop the following, which replaces the one
    // that runs.
    if (event.change == WindowChange::focus && focusChanged_) {
      auto handler = focusChanged_;
      handler(event.window);
    } else if (event.change == WindowChange::close && windowClosed_ && event.window) {
      auto handler = windowClosed_;
      handler(*event.window);
    }
  }
  return status == IpcStatus::ok;
}

}  // namespace vexilo::platform::sway
