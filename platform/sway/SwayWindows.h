// Windows of this process that sway should float rather than tile: the
// menu, which on sway opens as a window of its own (swaybar asks the tray
// item for it), and which sway would otherwise stretch over the workspace.
#pragma once

#include <optional>
#include <string>

#include "platform/sway/SwayIpc.h"

namespace vexilo::platform::sway {

class SwayWindowPlacement {
 public:
  explicit SwayWindowPlacement(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  // Floats this process's window titled exactly `title`, without the
  // title bar and border sway would add, and puts it beside the bar (see
  // besideTheBar) at `width` x `height`. False when sway shows no such
  // window yet, or cannot be asked.
  bool floatBesideTheBar(const std::string& title, int width, int height);

 private:
  std::string socketPath_;
  // Made on first use and kept; made again after a failure.
  std::optional<SwayIpcConnection> connection_;
};

}  // namespace vexilo::platform::sway
