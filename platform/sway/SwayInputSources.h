// Keyboard layouts on sway (and compositors that speak its IPC): the list
// and the active layout from get_inputs, changes from the "input" event
// subscription, selection with xkb_switch_layout. No toolkit: the owner
// watches eventDescriptor() and calls dispatchEvents() when it is readable.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/InputSources.h"
#include "platform/layouts/LayoutRegistry.h"
#include "platform/sway/SwayInputs.h"
#include "platform/sway/SwayIpc.h"

namespace vexilo::platform::sway {

class SwayInputSources final : public InputSources {
 public:
  // Selection statuses.
  static constexpr std::int32_t kUnknownSource = 1;
  static constexpr std::int32_t kRefused = 2;
  static constexpr std::int32_t kCompositorUnreachable = 3;

  // Two connections to the socket: one for requests, one subscribed to the
  // input events. Nothing when either cannot be had.
  static std::unique_ptr<SwayInputSources> connect(const std::string& socketPath,
                                                   std::shared_ptr<const LayoutRegistry> registry);

  std::optional<InputSource> currentKeyboardInputSource() override;
  std::optional<std::vector<InputSource>> enabledSelectableKeyboardSources() override;
  std::int32_t selectInputSource(const InputSource& source) override;
  void addObserver(void* observer, InputSourceObserverCallback callback,
                   InputSourceNotification name) override;
  void removeEveryObserver(void* observer) override;

  int eventDescriptor() const { return events_.fileDescriptor(); }
  // Posts the changes that the pending events announce. False once the
  // compositor has hung up or broken the protocol: the session is over.
  bool dispatchEvents();

 private:
  SwayInputSources(SwayIpcConnection requests, SwayIpcConnection events,
                   std::shared_ptr<const LayoutRegistry> registry);

  struct Layouts {
    std::vector<InputSource> sources;
    std::optional<std::size_t> active;
  };
  std::optional<Layouts> readLayouts();

  SwayIpcConnection requests_;
  SwayIpcConnection events_;
  std::shared_ptr<const LayoutRegistry> registry_;
  InputSourceObservers observers_;
  // The configuration's layouts, read again after a keymap change.
  std::optional<std::vector<LayoutSpec>> configured_;
};

}  // namespace vexilo::platform::sway
