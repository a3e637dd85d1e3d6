#include "platform/x11/X11Desktop.h"

#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include "platform/qt/WakeWatcher.h"
#include "platform/x11/XTrayPanel.h"
#include "platform/layouts/XkbLayoutRegistry.h"

namespace vexilo::platform::desktop {

// ---- input sources ---------------------------------------------------------

XkbInputSources::XkbInputSources(XConnection& connection,
                                 std::shared_ptr<const LayoutRegistry> registry)
    : layouts_(connection,
               [this](XkbLayouts::Change change) {
                 observers_.post(change == XkbLayouts::Change::selected
                                     ? InputSourceNotification::selectedKeyboardInputSourceChanged
                                     : InputSourceNotification::enabledKeyboardInputSourcesChanged);
               }),
      registry_(std::move(registry)) {}

InputSource XkbInputSources::inputSource(const XkbLayout& layout) const {
  InputSource source;
  source.reference = static_cast<std::uint64_t>(layout.group);
  source.identifier = layout.identifier;
  source.localizedName = xkbSourceName(registry_.get(), layout.identifier, layout.name);
  return source;
}

std::optional<InputSource> XkbInputSources::currentKeyboardInputSource() {
  std::optional<XkbLayout> current = layouts_.current();
  if (!current) {
    return std::nullopt;
  }
  return inputSource(*current);
}

std::optional<std::vector<InputSource>> XkbInputSources::enabledSelectableKeyboardSources() {
  auto layouts = layouts_.layouts();
  if (!layouts) {
    return std::nullopt;
  }
  std::vector<InputSource> sources;
  for (const XkbLayout& layout : *layouts) {
    sources.push_back(inputSource(layout));
  }
  return sources;
}

std::int32_t XkbInputSources::selectInputSource(const InputSource& source) {
  // By identifier, not by group: the keymap may have changed since the list
  // was read, and then the same group is another layout.
  if (!source.identifier) {
    return 1;
  }
  return layouts_.select(*source.identifier);
}

void XkbInputSources::addObserver(void* observer, InputSourceObserverCallback callback,
                                  InputSourceNotification name) {
  observers_.add(observer, callback, name);
}

void XkbInputSources::removeEveryObserver(void* observer) {
  observers_.removeEvery(observer);
}

// ---- hot keys --------------------------------------------------------------

X11HotKeys::X11HotKeys(XConnection& connection)
    : grab_(connection, [this](SuperSpaceGrab::Edge edge) { deliver(edge); }) {}

InstallHandlerResult X11HotKeys::installEventHandler(HotKeyEventHandler handler,
                                                     std::span<const EventTypeSpec> types,
                                                     void* userData) {
  EventHandlerRef ref{nextRef_++};
  handlers_.install(ref, handler, types, userData);
  return {noErr, ref};
}

RegisterHotKeyResult X11HotKeys::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     EventHotKeyID hotKeyID, std::uint32_t) {
  // Only the one combination this program uses has an X11 form here.
  if (keyCode != kVirtualKeySpace || modifiers != cmdKey) {
    return {kUnsupportedCombination, std::nullopt};
  }
  if (registered_) {
    return {kAlreadyRegistered, std::nullopt};
  }
  int status = grab_.grab();
  if (status != 0) {
    return {status, std::nullopt};
  }
  registered_ = EventHotKeyRef{nextRef_++};
  registeredID_ = hotKeyID;
  return {noErr, registered_};
}

void X11HotKeys::unregisterEventHotKey(EventHotKeyRef hotKey) {
  if (!registered_ || !(*registered_ == hotKey)) {
    return;
  }
  grab_.ungrab();
  registered_.reset();
}

void X11HotKeys::removeEventHandler(EventHandlerRef handler) {
  handlers_.remove(handler);
}

bool X11HotKeys::keyIsDown(std::uint32_t keyCode) {
  return keyCode == kVirtualKeySpace && grab_.spaceDown();
}

bool X11HotKeys::commandModifierHeld() {
  return grab_.superHeld();
}

void X11HotKeys::deliver(SuperSpaceGrab::Edge edge) {
  if (!registered_) {
    return;
  }
  HotKeyEvent event;
  event.kind = edge == SuperSpaceGrab::Edge::pressed ? kEventHotKeyPressed : kEventHotKeyReleased;
  event.hotKeyID = registeredID_;
  handlers_.deliver(event);
}

// ---- workspace -------------------------------------------------------------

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

WakeWatcher& sharedWakeWatcher() {
  static WakeWatcher* watcher = new WakeWatcher();  // lives with the process
  return *watcher;
}

X11Workspace::X11Workspace(XConnection& connection, std::function<void()> onActivate)
    : registry_(connection, std::move(onActivate)) {}

void X11Workspace::registerSelf(const std::string& bundleIdentifier, pid_t pid,
                                const std::string& bundlePath) {
  registry_.registerSelf(bundleIdentifier, pid, bundlePath);
}

std::vector<RunningApplication> X11Workspace::runningApplications(
    const std::string& bundleIdentifier) {
  std::vector<RunningApplication> applications;
  listed_.clear();
  std::optional<RunningInstance> running = registry_.running(bundleIdentifier);
  if (!running) {
    return applications;
  }
  RunningApplication application;
  application.processIdentifier = running->pid;
  if (running->bundlePath) {
    application.bundlePath = *running->bundlePath;
  }
  listed_[running->pid] = *running;
  applications.push_back(application);
  return applications;
}

void X11Workspace::activate(const RunningApplication& application) {
  auto found = listed_.find(application.processIdentifier);
  if (found == listed_.end()) {
    return;
  }
  registry_.activate(found->second);
}

void X11Workspace::addScreenParametersObserver(std::function<void()> observer) {
  watchToolkitScreens(std::move(observer));
}

void X11Workspace::addWakeObserver(std::function<void()> observer) {
  sharedWakeWatcher().addObserver(std::move(observer));
}

void X11Workspace::addFileObserver(std::vector<std::filesystem::path> files,
                                   std::function<void()> observer) {
  fileObservers_.push_back(std::make_unique<FileObserver>(std::move(files), std::move(observer)));
}

// ---- the whole -------------------------------------------------------------

X11Desktop::X11Desktop(std::unique_ptr<XConnection> connection)
    : connection_(std::move(connection)),
      layoutRegistry_(std::make_shared<XkbLayoutRegistry>()),
      statusBar_(
          graphics_,
          [x = connection_.get()](unsigned long window) { return x->rootPosition(window); }, false,
          [x = connection_.get()] { return trayIsVertical(*x); }),
      dock_(graphics_),
      inputSources_(*connection_, layoutRegistry_),
      hotKeys_(*connection_),
      workspace_(*connection_, [this] { infoWindows_.raiseOpenWindow(); }) {
  installLayoutRegistry(layoutRegistry_);
  statusBar_.trayHosts().watchXEmbedTray(*connection_);
  XConnection* x = connection_.get();
  notifier_ = std::make_unique<QSocketNotifier>(x->fileDescriptor(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                   [x] { x->dispatchPending(); });
  x->setLostHandler([this] {
    // The closed socket reads as ready for ever.
    notifier_->setEnabled(false);
    if (displayLost_) {
      displayLost_();
    }
  });
  // Replies to our own requests can pull events into Xlib's queue without
  // the socket becoming readable again; look at the queue (and flush our
  // requests) each time the loop is about to sleep.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, notifier_.get(),
                     [x] { x->dispatchPending(); });
  }
  x->dispatchPending();
}

X11Desktop::~X11Desktop() {
  if (installedLayoutRegistry() == layoutRegistry_) {
    installLayoutRegistry(nullptr);
  }
}

void X11Desktop::exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // At once, as the caller asks: no toolkit teardown while its objects are
  // still in use on the stack below us.
  ::_exit(status);
}

}  // namespace vexilo::platform::desktop
