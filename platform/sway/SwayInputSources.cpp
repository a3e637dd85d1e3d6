/*
 * Turns sway IPC replies into the InputSources interface. Every query goes through readLayouts,
 * which asks get_inputs on the request connection, follows one keyboard, and resolves its layout
 * names through the layout registry and the configuration's own layout list. That list is read
 * with get_config once and kept in configured_ until an input event announces a new keymap or a
 * keyboard coming or going. The events connection only carries the "input" subscription:
 * dispatchEvents drains it and posts the matching notifications to the observers.
 */
#include "platform/sway/SwayInputSources.h"

#include <algorithm>

#include "platform/layouts/XkbLayoutRegistry.h"

namespace vexilo::platform::sway {

// An instance exists only once both connections are open and the subscription was accepted, so its
// events connection is already subscribed.
std::unique_ptr<SwayInputSources> SwayInputSources::connect(
    const std::string& socketPath, std::shared_ptr<const LayoutRegistry> registry) {
  std::optional<SwayIpcConnection> requests = SwayIpcConnection::connect(socketPath);
  std::optional<SwayIpcConnection> events = SwayIpcConnection::connect(socketPath);
  if (!requests || !events) {
    return nullptr;
  }
  std::string reply;
  if (events->request(IpcType::subscribe, R"(["input"])", reply) != IpcStatus::ok ||
      !subscriptionAccepted(reply)) {
    return nullptr;
  }
  return std::unique_ptr<SwayInputSources>(
      new SwayInputSources(std::move(*requests), std::move(*events), std::move(registry)));
}

SwayInputSources::SwayInputSources(SwayIpcConnection requests, SwayIpcConnection events,
                                   std::shared_ptr<const LayoutRegistry> registry)
    : requests_(std::move(requests)), events_(std::move(events)), registry_(std::move(registry)) {}

std::optional<SwayInputSources::Layouts> SwayInputSources::readLayouts() {
  std::string reply;
  if (requests_.request(IpcType::getInputs, "", reply) != IpcStatus::ok) {
    return std::nullopt;
  }
  std::optional<std::vector<SwayKeyboard>> keyboards = parseKeyboards(reply);
  if (!keyboards) {
    return std::nullopt;
  }
  Layouts layouts;
  std::optional<SwayKeyboard> keyboard = followedKeyboard(*keyboards);
  if (!keyboard) {
    // No keyboard with layouts: an empty list, not a failure.
    return layouts;
  }
  // configured_ is set to an empty list before asking, so a failed get_config is not asked again
  // on every read; the empty list leaves resolveLayouts to the registry's candidates until the
  // next keymap change resets it.
  if (!configured_) {
    std::string config;
    configured_.emplace();
    if (requests_.request(IpcType::getConfig, "", config) == IpcStatus::ok) {
      *configured_ = configuredLayouts(config);
    }
  }
  std::vector<LayoutSpec> specs =
      resolveLayouts(keyboard->layoutNames, registry_.get(), *configured_);
  int count = static_cast<int>(keyboard->layoutNames.size());
  std::vector<std::string> identifiers = layoutIdentifiers(specs, count);
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    InputSource source;
    // The reference is the group's position in the keyboard's list: the second layout gets 1.
    source.reference = i;
    source.identifier = identifiers[i];
    source.localizedName = xkbSourceName(registry_.get(), identifiers[i], keyboard->layoutNames[i]);
    layouts.sources.push_back(std::move(source));
  }
  // activeIndex may be absent when the reply had no usable index; currentKeyboardInputSource then
  // answers nothing.
  layouts.active = keyboard->activeIndex;
  return layouts;
}

std::optional<InputSource> SwayInputSources::currentKeyboardInputSource() {
  std::optional<Layouts> layouts = readLayouts();
  if (!layouts || !layouts->active) {
    return std::nullopt;
  }
  return layouts->sources[*layouts->active];
}

std::optional<std::vector<InputSource>> SwayInputSources::enabledSelectableKeyboardSources() {
  std::optional<Layouts> layouts = readLayouts();
  if (!layouts) {
    return std::nullopt;
  }
  return std::move(layouts->sources);
}

std::int32_t SwayInputSources::selectInputSource(const InputSource& source) {
  // By identifier, read again: the keymap may have changed since the list
  // was handed out, and then the same index is another layout.
  std::optional<Layouts> layouts = readLayouts();
  if (!layouts) {
    return kCompositorUnreachable;
  }
  auto found =
      std::find_if(layouts->sources.begin(), layouts->sources.end(),
                   [&](const InputSource& s) { return s.identifier == source.identifier; });
  // Two absent identifiers compare equal, so a source without one is refused here rather than
  // matching the first entry that also lacks one.
  if (!source.identifier || found == layouts->sources.end()) {
    return kUnknownSource;
  }
  // Every keyboard, as the desktop's own shortcut does: a layout that
  // follows only one keyboard would differ between the two keyboards of a
  // laptop with an external one.
  std::string command =
      "input type:keyboard xkb_switch_layout " + std::to_string(found - layouts->sources.begin());
  std::string reply;
  if (requests_.request(IpcType::runCommand, command, reply) != IpcStatus::ok) {
    return kCompositorUnreachable;
  }
  // Zero is success; a reply in which any command failed gives kRefused.
  return commandsSucceeded(reply) ? 0 : kRefused;
}

void SwayInputSources::addObserver(void* observer, InputSourceObserverCallback callback,
                                   InputSourceNotification name) {
  observers_.add(observer, callback, name);
}

void SwayInputSources::removeEveryObserver(void* observer) {
  observers_.removeEvery(observer);
}

// Messages already received are still dispatched when this read failed; the status only decides
// the return value afterwards.
bool SwayInputSources::dispatchEvents() {
  IpcStatus status = events_.readAvailable();
  while (std::optional<IpcMessage> message = events_.nextMessage()) {
    if (message->type != kIpcInputEvent) {
      continue;
    }
    switch (inputEventChange(message->payload)) {
      case InputEventChange::selected:
        observers_.post(InputSourceNotification::selectedKeyboardInputSourceChanged);
        break;
      case InputEventChange::enabled:
        // The keymap may come from a reloaded configuration, so its layout list is read again on
        // the next readLayouts.
        configured_.reset();
        observers_.post(InputSourceNotification::enabledKeyboardInputSourcesChanged);
        break;
      case InputEventChange::none:
        break;
    }
  }
  return status == IpcStatus::ok;
}

}  // namespace vexilo::platform::sway
