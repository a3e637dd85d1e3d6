#include "platform/wayland/WaylandDesktop.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/WakeWatcher.h"

namespace vexilo::platform::desktop {

std::filesystem::path runtimeDirectory() {
  const char* directory = std::getenv("XDG_RUNTIME_DIR");
  return directory != nullptr ? std::filesystem::path(directory) : std::filesystem::path();
}

std::vector<RunningApplication> WaylandWorkspace::runningApplications(
    const std::string& bundleIdentifier) {
  std::vector<RunningApplication> applications;
  std::optional<wayland::InstanceRecord> holder = lock_.holder(bundleIdentifier);
  if (!holder) {
    return applications;
  }
  RunningApplication application;
  application.processIdentifier = holder->pid;
  application.bundlePath = holder->bundlePath;
  applications.push_back(application);
  return applications;
}

void WaylandWorkspace::addScreenParametersObserver(std::function<void()> observer) {
  watchToolkitScreens(std::move(observer));
}

void WaylandWorkspace::addWakeObserver(std::function<void()> observer) {
  sharedWakeWatcher().addObserver(std::move(observer));
}

void WaylandWorkspace::addFileObserver(std::vector<std::filesystem::path> files,
                                       std::function<void()> observer) {
  fileObservers_.push_back(std::make_unique<FileObserver>(std::move(files), std::move(observer)));
}

WaylandDesktop::WaylandDesktop(std::unique_ptr<InputSources> layouts,
                               std::unique_ptr<HotKeys> hotKeys,
                               std::shared_ptr<const LayoutRegistry> registry,
                               MenuPlacement menuPlacement)
    : inputSources_(std::move(layouts)),
      hotKeys_(std::move(hotKeys)),
      layoutRegistry_(std::move(registry)),
      // A Wayland client never learns where its surfaces are on the screen.
      // Hosts that show the exported menu themselves do not ask for a
      // context menu; those that ask cannot show it.
      statusBar_(
          graphics_, [](unsigned long) { return std::optional<std::pair<int, int>>(); }, true,
          nullptr, std::move(menuPlacement)),
      dock_(graphics_),
      workspace_(runtimeDirectory()) {
  installLayoutRegistry(layoutRegistry_);
}

void WaylandDesktop::watchCompositor(int descriptor, std::function<bool()> dispatch) {
  notifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [this, dispatch = std::move(dispatch)] {
                     if (dispatch()) {
                       return;
                     }
                     // The closed socket reads as ready for ever.
                     notifier_->setEnabled(false);
                     if (sessionLost_) {
                       sessionLost_();
                     }
                   });
}

WaylandDesktop::~WaylandDesktop() {
  if (installedLayoutRegistry() == layoutRegistry_) {
    installLayoutRegistry(nullptr);
  }
}

void WaylandDesktop::exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // At once, as the caller asks: no toolkit teardown while its objects are
  // still in use on the stack below us.
  ::_exit(status);
}

}  // namespace vexilo::platform::desktop
