// The keyboard focus on sway, window by window: windows are sway's
// containers, named by their id, which sway never gives to another
// container while it runs. The focused one comes from get_tree, its moves
// and the windows that close from the "window" and "workspace" events. No
// toolkit: the owner watches eventDescriptor() and calls dispatchEvents()
// when it is readable.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/interactive/WindowFocus.h"
#include "platform/sway/SwayIpc.h"

namespace vexilo::platform::sway {

// What one event on the subscribed connection says of the windows.
enum class WindowChange { none, focus, close };
struct WindowEvent {
  WindowChange change = WindowChange::none;
  // focus: the window that now has the keyboard, nothing when none has it
  // (an empty workspace); close: the window that is gone.
  std::optional<WindowId> window;
};
// A window event's focus or close, or a workspace event's focus on a
// workspace without windows. Windows of the process `passedOver` (this
// program's menu and notices, which hold the focus for a moment on behalf
// of the window the user was in) neither take the focus nor close.
// Everything else, and whatever cannot be read, changes nothing.
WindowEvent windowEvent(std::uint32_t type, std::string_view payload, std::int64_t passedOver);

// The window with the keyboard focus in a get_tree reply, or, while a
// window of the process `passedOver` has it, the one of that workspace focused
// before; nothing when a workspace has the focus, or the reply does not
// say.
std::optional<WindowId> focusedWindowInTree(std::string_view reply, std::int64_t passedOver);

class SwayWindowFocus final : public WindowFocus {
 public:
  // Two connections to the socket: one for get_tree, one for the events.
  // Nothing when either cannot be had or the tree is not given. The windows
  // of the process `passedOver` (this one) are passed over as windowEvent
  // says.
  static std::unique_ptr<SwayWindowFocus> connect(const std::string& socketPath,
                                                  std::int64_t passedOver = ::getpid());

  bool followsFocus() const override { return true; }
  std::optional<WindowId> focusedWindow() override;
  void startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                      std::function<void(WindowId)> windowClosed) override;
  void stopFollowing() override;

  int eventDescriptor() const { return events_.fileDescriptor(); }
  // Hands the pending events to the handlers, if any. False once the
  // compositor has hung up or broken the protocol: the session is over.
  bool dispatchEvents();

 private:
  SwayWindowFocus(std::string socketPath, std::int64_t passedOver, SwayIpcConnection requests,
                  SwayIpcConnection events);

  std::string socketPath_;
  std::int64_t passedOver_;
  // Made again after a request failed: a reply that came too late would
  // otherwise be taken for the next request's.
  std::optional<SwayIpcConnection> requests_;
  SwayIpcConnection events_;
  // sway cannot end a subscription, so it starts only when the user first
  // turns the layout per window on: until then no window event wakes us.
  bool subscribed_ = false;
  // The compositor hung up or broke the protocol while old events were
  // dropped; the next dispatch tells the owner.
  bool lost_ = false;
  std::function<void(std::optional<WindowId>)> focusChanged_;
  std::function<void(WindowId)> windowClosed_;
};

}  // namespace vexilo::platform::sway
