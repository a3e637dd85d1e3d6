#include "platform/qt/QtWorkspace.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <memory>
#include <utility>

#include "platform/qt/WakeWatcher.h"

namespace vexilo::platform::qt {

namespace {

// Connects the screen signals of the toolkit to `screensChanged`, for
// screens that exist now and that come later.
void watchToolkitScreens(std::function<void()> screensChanged) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) {
    return;
  }
  // One change of the screens comes as several signals (a new size changes
  // the geometry and the available geometry; a new screen is added and
  // becomes the primary one), all from one event: they are taken together
  // and reported once, after that event.
  auto queued = std::make_shared<bool>(false);
  auto observer = [queued, app, screensChanged = std::move(screensChanged)] {
    if (*queued) {
      return;
    }
    *queued = true;
    QMetaObject::invokeMethod(
        app,
        [queued, screensChanged] {
          *queued = false;
          screensChanged();
        },
        Qt::QueuedConnection);
  };
  auto watchScreen = [observer](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, screen, [observer] { observer(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, screen,
                     [observer] { observer(); });
  };
  for (QScreen* screen : QGuiApplication::screens()) {
    watchScreen(screen);
  }
  QObject::connect(app, &QGuiApplication::screenAdded, app, [observer, watchScreen](QScreen* s) {
    watchScreen(s);
    observer();
  });
  QObject::connect(app, &QGuiApplication::screenRemoved, app, [observer] { observer(); });
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [observer] { observer(); });
}

}  // namespace

void QtWorkspace::addScreenParametersObserver(std::function<void()> observer) {
  watchToolkitScreens(std::move(observer));
}

void QtWorkspace::addWakeObserver(std::function<void()> observer) {
  sharedWakeWatcher().addObserver(std::move(observer));
}

void QtWorkspace::addFileObserver(std::vector<std::filesystem::path> files,
                                  std::function<void()> observer) {
  fileObservers_.push_back(std::make_unique<FileObserver>(std::move(files), std::move(observer)));
}

}  // namespace vexilo::platform::qt
