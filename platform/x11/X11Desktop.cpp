#include "platform/x11/X11Desktop.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <string>

#include "platform/layouts/XkbLayoutRegistry.h"
#include "platform/x11/XEmbedTrayHost.h"
#include "platform/x11/XTrayPanel.h"
#include "platform/x11/XWindowFocus.h"

// Xlib last: its macros (None, Bool, Status...) break the toolkit's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vexilo::platform::x11 {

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
    : grab_(connection, [this](SuperSpaceGrab::Edge edge) {
        deliver(edge == SuperSpaceGrab::Edge::pressed ? kEventHotKeyPressed : kEventHotKeyReleased);
      }) {}

bool X11HotKeys::keyIsDown(std::uint32_t keyCode) {
  return keyCode == kVirtualKeySpace && grab_.spaceDown();
}

bool X11HotKeys::commandModifierHeld() {
  return grab_.superHeld();
}

// ---- workspace -------------------------------------------------------------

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

// ---- the whole -------------------------------------------------------------

namespace {

// Every window of a program shares the toolkit's one WM_CLASS; the dock's
// gets an instance name of its own so that it can be told apart from the
// tray icon and the notice window. Set on the toolkit's own connection, so
// that the request follows the window's creation.
void setDockInstanceName(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->display() == nullptr) {
    return;
  }
  std::string name = dockWindowInstanceName;
  std::string className = "Vexilo";
  XClassHint hint{name.data(), className.data()};
  XSetClassHint(x11->display(), static_cast<Window>(window.winId()), &hint);
  XFlush(x11->display());
}

// The window manager's focus, read on our connection; a desktop that keeps
// the layouts itself says what it tells of its windows, and nothing when it
// passes none.
std::unique_ptr<WindowFocus> windowFocusFor(XConnection& connection,
                                            std::optional<DesktopOwnedLayouts>& desktopOwned) {
  if (!desktopOwned) {
    return std::make_unique<XWindowFocus>(connection, [](XWindow window) {
      for (QWindow* own : QGuiApplication::allWindows()) {
        if (own->handle() != nullptr && own->winId() == window) {
          return true;
        }
      }
      return false;
    });
  }
  if (desktopOwned->windowFocus) {
    return std::move(desktopOwned->windowFocus);
  }
  return std::make_unique<NoWindowFocus>();
}

}  // namespace

X11Desktop::X11Desktop(std::unique_ptr<XConnection> connection,
                       std::optional<DesktopOwnedLayouts> desktopOwned)
    : XConnectionOwner{std::move(connection)},
      QtDesktop(desktopOwned ? desktopOwned->registry : std::make_shared<XkbLayoutRegistry>(),
                {
                    .locator = [x = connection_.get()](
                                   unsigned long window) { return x->rootPosition(window); },
                    .menuOnContextRequest = false,
                    .verticalTray = [x = connection_.get()] { return trayIsVertical(*x); },
                    .menuPlacement = nullptr,
                    .dockWindowMade = setDockInstanceName,
                }),
      inputSources_(desktopOwned
                        ? std::move(desktopOwned->inputSources)
                        : std::make_unique<XkbInputSources>(*connection_, layoutRegistry())),
      hotKeys_(desktopOwned ? std::move(desktopOwned->hotKeys)
                            : std::make_unique<X11HotKeys>(*connection_)),
      windowFocus_(windowFocusFor(*connection_, desktopOwned)),
      workspace_(*connection_, [this] { qtInfoWindows().raiseOpenWindow(); }) {
  watchXEmbedTray(qtStatusBar().trayHosts(), *connection_);
  XConnection* x = connection_.get();
  watchDisplay(x->fileDescriptor(), [x] { x->dispatchPending(); });
  // Nothing on the display works after the X server has gone: the session
  // ends.
  x->setLostHandler([this] { displayLost(); });
  // Replies to our own requests can pull events into Xlib's queue without
  // the socket becoming readable again; look at the queue (and flush our
  // requests) each time the loop is about to sleep.
  if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, displayWatch(),
                     [x] { x->dispatchPending(); });
  }
  x->dispatchPending();
}

}  // namespace vexilo::platform::x11
