#include "platform/sway/SwayWindowFocus.h"

#include <unordered_map>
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

bool ownedBy(const Json& window, std::int64_t pid) {
  const Json* owner = field(window, "pid");
  return owner != nullptr && owner->is_number_integer() && owner->get<std::int64_t>() == pid;
}

// The window that has the keyboard when `start` has the focus: `start`
// itself when it is a window, else the window below it that was focused
// last, as each container's focus order tells (the user focused a split
// with `focus parent`, or the focus is on a workspace). Windows of the
// process `passedOver` are skipped for the one focused before them. A
// child that the focus order does not name is never reached: sway names
// them all, and a peer that does not is not followed into its guesses.
// Depth first with a stack of our own, each node taken once: the tree is
// outside input, and its depth is whatever the peer chose.
std::optional<WindowId> lastFocusedWindow(const Json& start, std::int64_t passedOver) {
  std::vector<const Json*> pending{&start};
  while (!pending.empty()) {
    const Json* node = pending.back();
    pending.pop_back();
    std::optional<std::vector<const Json*>> children = childrenOf(*node);
    if (!children) {
      continue;
    }
    if (children->empty()) {
      if (!isWindowContainer(*node) || ownedBy(*node, passedOver)) {
        continue;
      }
      if (std::optional<WindowId> id = idOf(*node)) {
        return id;
      }
      continue;
    }
    const Json* order = field(*node, "focus");
    if (order == nullptr || !order->is_array()) {
      continue;
    }
    std::unordered_map<WindowId, const Json*> byId;
    for (const Json* child : *children) {
      if (std::optional<WindowId> id = idOf(*child)) {
        byId.emplace(*id, child);
      }
    }
    // Pushed last to first, so that the one focused last comes out first;
    // a child named twice is searched once.
    std::vector<const Json*> inOrder;
    for (const Json& named : *order) {
      std::optional<WindowId> id = idValue(&named);
      auto found = id ? byId.find(*id) : byId.end();
      if (found != byId.end()) {
        inOrder.push_back(found->second);
        byId.erase(found);
      }
    }
    pending.insert(pending.end(), inOrder.rbegin(), inOrder.rend());
  }
  return std::nullopt;
}

}  // namespace

WindowEvent windowEvent(std::uint32_t type, std::string_view payload, std::int64_t passedOver) {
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
  if (container == nullptr || !isWindowContainer(*container)) {
    return {};
  }
  // This program's own windows (the menu, a notice) take the focus only
  // for a moment, and on behalf of the window the user was in: as far as
  // the layouts go, that one keeps the focus, and ours never had one.
  if (ownedBy(*container, passedOver)) {
    return {};
  }
  if (change == "focus") {
    std::optional<WindowId> window = lastFocusedWindow(*container, passedOver);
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

std::optional<WindowId> focusedWindowInTree(std::string_view reply, std::int64_t passedOver) {
  std::optional<Json> tree = json::parse(reply);
  if (!tree) {
    return std::nullopt;
  }
  struct Visit {
    const Json* node;
    const Json* workspace;
  };
  std::vector<Visit> pending{{&*tree, nullptr}};
  while (!pending.empty()) {
    Visit visit = pending.back();
    pending.pop_back();
    if (stringField(*visit.node, "type") == "workspace") {
      visit.workspace = visit.node;
    }
    const Json* focused = field(*visit.node, "focused");
    if (focused != nullptr && focused->is_boolean() && focused->get<bool>()) {
      // A workspace, an output or the root with the focus: no window has it.
      if (!isWindowContainer(*visit.node)) {
        return std::nullopt;
      }
      if (std::optional<WindowId> window = lastFocusedWindow(*visit.node, passedOver)) {
        return window;
      }
      // One of ours: the window of the same workspace focused before it.
      if (visit.workspace == nullptr) {
        return std::nullopt;
      }
      return lastFocusedWindow(*visit.workspace, passedOver);
    }
    if (std::optional<std::vector<const Json*>> children = childrenOf(*visit.node)) {
      for (const Json* child : *children) {
        pending.push_back({child, visit.workspace});
      }
    }
  }
  return std::nullopt;
}

std::unique_ptr<SwayWindowFocus> SwayWindowFocus::connect(const std::string& socketPath,
                                                          std::int64_t passedOver) {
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
      new SwayWindowFocus(socketPath, passedOver, std::move(*requests), std::move(*events)));
}

SwayWindowFocus::SwayWindowFocus(std::string socketPath, std::int64_t passedOver,
                                 SwayIpcConnection requests, SwayIpcConnection events)
    : socketPath_(std::move(socketPath)),
      passedOver_(passedOver),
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
  return focusedWindowInTree(tree, passedOver_);
}

void SwayWindowFocus::startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                                     std::function<void(WindowId)> windowClosed) {
  focusChanged_ = std::move(focusChanged);
  windowClosed_ = std::move(windowClosed);
  if (!subscribed_) {
    // Before the caller reads the focused window: a move after that read
    // then still comes as an event.
    std::string reply;
    IpcStatus status = events_.request(IpcType::subscribe, R"(["window","workspace"])", reply);
    subscribed_ = status == IpcStatus::ok && subscriptionAccepted(reply);
    return;
  }
  // Events from before this start are older than the focused window the
  // caller reads next; handed over now, they would move its focus back to
  // a window the user has left.
  IpcStatus status = events_.readAvailable();
  while (events_.nextMessage()) {
  }
  lost_ = lost_ || status != IpcStatus::ok;
}

void SwayWindowFocus::stopFollowing() {
  focusChanged_ = nullptr;
  windowClosed_ = nullptr;
}

bool SwayWindowFocus::dispatchEvents() {
  if (lost_) {
    return false;
  }
  IpcStatus status = events_.readAvailable();
  while (std::optional<IpcMessage> message = events_.nextMessage()) {
    WindowEvent event = windowEvent(message->type, message->payload, passedOver_);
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
