/*
 * Builds the Qt services a session desktop shares and keeps its layout registry installed for flag
 * resolution while it lives. It also watches the display server's socket and ends the process
 * without teardown.
 */
#include "platform/qt/QtDesktop.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <utility>

namespace vexilo::platform::qt {

QtDesktop::QtDesktop(std::shared_ptr<const LayoutRegistry> registry, WindowSystemHooks hooks)
    : layoutRegistry_(std::move(registry)),
      statusBar_(graphics_, std::move(hooks.locator), hooks.menuOnContextRequest,
                 std::move(hooks.verticalTray), std::move(hooks.menuPlacement)),
      dock_(graphics_, std::move(hooks.dockWindowMade)) {
  installLayoutRegistry(layoutRegistry_);
}

QtDesktop::~QtDesktop() {
  // Leaves alone a registry that another desktop installed after this one.
  if (installedLayoutRegistry() == layoutRegistry_) {
    installLayoutRegistry(nullptr);
  }
}

void QtDesktop::exitProcess(int status) {
  // _exit skips stdio's own flushing at exit, so buffered output is written here first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

void QtDesktop::watchDisplay(int descriptor, std::function<void()> readable) {
  // Assigning destroys an earlier notifier, and its connection ends with it.
  displayWatch_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  QObject::connect(displayWatch_.get(), &QSocketNotifier::activated, displayWatch_.get(),
                   std::move(readable));
}

void QtDesktop::displayLost() {
  if (displayWatch_) {
    displayWatch_->setEnabled(false);
  }
  if (sessionLost_) {
    sessionLost_();
  }
}

}  // namespace vexilo::platform::qt
