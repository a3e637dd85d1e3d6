#include "platform/wayland/WaylandDesktop.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace vexilo::platform::wayland {

std::filesystem::path runtimeDirectory() {
  const char* directory = std::getenv("XDG_RUNTIME_DIR");
  return directory != nullptr ? std::filesystem::path(directory) : std::filesystem::path();
}

std::vector<RunningApplication> WaylandWorkspace::runningApplications(
    const std::string& bundleIdentifier) {
  std::vector<RunningApplication> applications;
  std::optional<InstanceRecord> holder = lock_.holder(bundleIdentifier);
  if (!holder) {
    return applications;
  }
  RunningApplication application;
  application.processIdentifier = holder->pid;
  application.bundlePath = holder->bundlePath;
  applications.push_back(application);
  return applications;
}

WaylandDesktop::WaylandDesktop(std::unique_ptr<InputSources> layouts,
                               std::unique_ptr<HotKeys> hotKeys,
                               std::shared_ptr<const LayoutRegistry> registry,
                               qt::MenuPlacement menuPlacement,
                               std::unique_ptr<WindowFocus> windowFocus)
    : QtDesktop(std::move(registry),
                {
                    // A Wayland client never learns where its surfaces are on
                    // the screen.
                    .locator = [](unsigned long) { return std::optional<std::pair<int, int>>(); },
                    // Hosts that show the exported menu themselves do not ask
                    // for a context menu; those that ask cannot show it.
                    .menuOnContextRequest = true,
                    .verticalTray = nullptr,
                    .menuPlacement = std::move(menuPlacement),
                    .dockWindowMade = nullptr,
                }),
      inputSources_(std::move(layouts)),
      hotKeys_(std::move(hotKeys)),
      windowFocus_(windowFocus ? std::move(windowFocus) : std::make_unique<NoWindowFocus>()),
      workspace_(runtimeDirectory()) {}

void WaylandDesktop::watchCompositor(int descriptor, std::function<bool()> dispatch) {
  auto watch = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(watch.get(), &QSocketNotifier::activated, watch.get(),
                   [this, dispatch = std::move(dispatch)] {
                     if (dispatch()) {
                       return;
                     }
                     // A closed socket reads as ready for ever; the other
                     // connections to the same compositor are as good as gone.
                     for (const auto& each : compositorWatches_) {
                       each->setEnabled(false);
                     }
                     displayLost();
                   });
  compositorWatches_.push_back(std::move(watch));
}

}  // namespace vexilo::platform::wayland
