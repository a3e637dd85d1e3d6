#include "platform/testing/TestDesktop.h"

#include <algorithm>

namespace vexilo::platform::testing {

// Puts the most significant byte first: each shift brings one byte to the bottom and the char cast
// keeps only that byte, so 0x41424344 gives "ABCD".
std::string fourCharacterCode(std::uint32_t code) {
  return {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
          static_cast<char>(code >> 8), static_cast<char>(code)};
}

// ---- input sources --------------------------------------------------------

std::optional<InputSource> TestInputSources::currentKeyboardInputSource() {
  // Counted before anything else, so a read that the hook changes is still counted.
  ++currentReads;
  // The answer is taken first: a change the hook makes happens "just after"
  // this read, as a layout switch racing a refresh would.
  std::optional<InputSource> answer = current;
  if (onCurrentRead) {
    onCurrentRead();
  }
  return answer;
}

// With listUnavailable set, this answers as a system that gives no list; otherwise it returns a
// copy of the scripted sources.
std::optional<std::vector<InputSource>> TestInputSources::enabledSelectableKeyboardSources() {
  if (listUnavailable) {
    return std::nullopt;
  }
  return sources;
}

std::int32_t TestInputSources::selectInputSource(const InputSource& source) {
  // Every call is recorded, failing ones included; a source with no identifier is recorded as "?".
  selected.push_back(source.identifier.value_or("?"));
  // A failing status returns before anything changes: current stays as it was and no notification
  // is posted.
  if (selectStatus != 0) {
    return selectStatus;
  }
  // current is set before the notification, so observers that read the current source during post
  // already see the new one.
  current = source;
  if (notifyOnSelect) {
    post(InputSourceNotification::selectedKeyboardInputSourceChanged);
  }
  return 0;
}

void TestInputSources::addObserver(void* observer, InputSourceObserverCallback callback,
                                   InputSourceNotification name) {
  observations.push_back({observer, callback, name});
}

void TestInputSources::removeEveryObserver(void* observer) {
  // Removes the observer's registrations for every notification name, not just one.
  std::erase_if(observations, [&](const Observation& o) { return o.observer == observer; });
}

void TestInputSources::setSources(const std::vector<std::string>& identifiers,
                                  const std::optional<std::string>& currentID) {
  // Replaces the whole list; each source's reference is its index in the new list.
  sources.clear();
  current.reset();
  for (const auto& id : identifiers) {
    // With {"us", "de"} and current "de", the sources are 0 "us" "Layout us" and 1 "de" "Layout
    // de", and current is the second one.
    InputSource source{sources.size(), id, "Layout " + id};
    // The !current test keeps the first match when an identifier repeats; an absent or unknown
    // currentID leaves no current source.
    if (currentID == id && !current) {
      current = source;
    }
    sources.push_back(std::move(source));
  }
}

void TestInputSources::post(InputSourceNotification name) {
  // Copy: a callback may add or remove observers.
  auto now = observations;
  // Observers run in the order added, and only those registered for this name; one removed during
  // the loop still runs, because the loop walks the copy.
  for (const auto& o : now) {
    if (o.name == name) {
      o.callback(o.observer, name);
    }
  }
}

// ---- hot keys ---------------------------------------------------------------

InstallHandlerResult TestHotKeys::installEventHandler(HotKeyEventHandler handler,
                                                      std::span<const EventTypeSpec> types,
                                                      void* userData) {
  // Types with class 'keyb' and kinds 5 and 6 give "install keyb/5 keyb/6".
  std::string call = "install";
  for (const auto& t : types) {
    call += " " + fourCharacterCode(t.eventClass) + "/" + std::to_string(t.eventKind);
  }
  calls.push_back(call);
  // A failing install keeps any earlier handler, user data and types, and returns no reference.
  if (installStatus != noErr) {
    return {installStatus, std::nullopt};
  }
  handler_ = handler;
  userData_ = userData;
  // Copied because the span does not own its elements and may be gone before deliver runs.
  types_.assign(types.begin(), types.end());
  // References come from the counter that hot-key registration also uses, so every reference
  // differs from the others.
  return {noErr, EventHandlerRef{nextRef_++}};
}

RegisterHotKeyResult TestHotKeys::registerEventHotKey(std::uint32_t keyCode,
                                                      std::uint32_t modifiers,
                                                      EventHotKeyID hotKeyID,
                                                      std::uint32_t options) {
  // Recorded before the status check, so refused registrations also appear in calls.
  calls.push_back("register " + std::to_string(keyCode) + " " + std::to_string(modifiers) + " " +
                  fourCharacterCode(hotKeyID.signature) + "/" + std::to_string(hotKeyID.id) +
                  " options=" + std::to_string(options));
  if (registerStatus != noErr) {
    return {registerStatus, std::nullopt};
  }
  return {noErr, EventHotKeyRef{nextRef_++}};
}

// The reference is not checked; only the call is recorded.
void TestHotKeys::unregisterEventHotKey(EventHotKeyRef) {
  calls.push_back("unregister");
}

void TestHotKeys::removeEventHandler(EventHandlerRef) {
  calls.push_back("remove");
  // Clearing the handler makes deliver and deliverNull return eventNotHandledErr from now on.
  handler_ = nullptr;
  userData_ = nullptr;
  types_.clear();
}

bool TestHotKeys::keyIsDown(std::uint32_t keyCode) {
  // Only the space key has a physical state here; every other key reads as up.
  return keyCode == kVirtualKeySpace && spaceDown;
}

bool TestHotKeys::commandModifierHeld() {
  return commandHeld;
}

std::int32_t TestHotKeys::deliver(const HotKeyEvent& event) {
  if (handler_ == nullptr) {
    return eventNotHandledErr;
  }
  // Like the system, the fake delivers only events whose kind was installed under the keyboard
  // class.
  bool wanted = std::any_of(types_.begin(), types_.end(), [&](const EventTypeSpec& t) {
    return t.eventClass == kEventClassKeyboard && t.eventKind == event.kind;
  });
  if (!wanted) {
    return eventNotHandledErr;
  }
  return handler_(&event, userData_);
}

std::int32_t TestHotKeys::deliverNull() {
  if (handler_ == nullptr) {
    return eventNotHandledErr;
  }
  // Passes a null event without the type check, so tests can reach the handler's null case.
  return handler_(nullptr, userData_);
}

// ---- images -----------------------------------------------------------------

Size TestGraphics::measureText(const std::string& text, double pointSize) {
  auto fixed = measures.find(text);
  if (fixed != measures.end()) {
    // Entries are stored at size 200: a width of 100 measured at 10 points gives 100 × 10 / 200 =
    // 5.
    return {fixed->second.width * pointSize / 200, fixed->second.height * pointSize / 200};
  }
  // At 10 points the default gives 12.5 × 11.
  return {defaultMeasurePerPoint.width * pointSize, defaultMeasurePerPoint.height * pointSize};
}

std::shared_ptr<const Image> TestGraphics::emptyImage(Size size) {
  // The image keeps Kind::empty, and textImagesMade counts only text images.
  auto image = std::make_shared<TestImage>();
  image->size_ = size;
  return image;
}

std::shared_ptr<const Image> TestGraphics::textImage(const std::string& text, double pointSize,
                                                     Size size) {
  ++textImagesMade;
  auto image = std::make_shared<TestImage>();
  image->kind = TestImage::Kind::text;
  image->text = text;
  image->pointSize = pointSize;
  image->size_ = size;
  return image;
}

std::shared_ptr<const Image> TestGraphics::imageWithOvals(const std::shared_ptr<const Image>& base,
                                                          std::span<const FilledOval> ovals) {
  auto image = std::make_shared<TestImage>();
  image->kind = TestImage::Kind::ovals;
  image->base = base;
  image->ovals.assign(ovals.begin(), ovals.end());
  // An oval image takes its base's size; with a null base it gets a default Size.
  image->size_ = base ? base->size() : Size{};
  return image;
}

// ---- tray -------------------------------------------------------------------

void TestMenu::open() {
  // The delegate is held weakly; once it is gone, opening the menu updates nothing.
  if (auto d = delegate.lock()) {
    d->menuNeedsUpdate(*this);
  }
}

void TestStatusItem::popUpMenu() {
  ++menuPopUps;
  // The pop-up is counted even when no menu is set or the menu is not a TestMenu, in which case
  // testMenu gives null.
  if (TestMenu* m = testMenu()) {
    m->open();
  }
}

void TestStatusButton::setImage(std::shared_ptr<const Image> i) {
  image = std::move(i);
  ++imageSets;
}

void TestStatusButton::setToolTip(const std::string& t) {
  toolTip = t;
  ++toolTipSets;
}

TestStatusItem::TestStatusItem(bool withButton, double l) : length(l) {
  if (withButton) {
    button_ = std::make_unique<TestStatusButton>();
  }
}

std::shared_ptr<StatusItem> TestStatusBar::statusItem(double length) {
  // itemsWithoutButton is read when an item is made, so changing it later leaves existing items as
  // they are. Items are kept weakly, so the list never keeps an item alive.
  auto item = std::make_shared<TestStatusItem>(!itemsWithoutButton, length);
  items.push_back(item);
  return item;
}

void TestStatusBar::setHostRunning(bool running) {
  // A repeat of the current state returns before any observer runs.
  if (running == hostRunning) {
    return;
  }
  hostRunning = running;
  for (const auto& observer : hostObservers) {
    observer(running);
  }
}

std::shared_ptr<TestStatusItem> TestStatusBar::lastItem() const {
  if (items.empty()) {
    return nullptr;
  }
  // Gives null when the newest item has died; it never falls back to an older one.
  return items.back().lock();
}

// ---- workspace --------------------------------------------------------------

std::vector<RunningApplication> TestWorkspace::runningApplications(
    const std::string& bundleIdentifier) {
  // Unknown identifiers are recorded too, and they give an empty list.
  queriedIdentifiers.push_back(bundleIdentifier);
  auto found = running.find(bundleIdentifier);
  if (found == running.end()) {
    return {};
  }
  return found->second;
}

void TestWorkspace::activate(const RunningApplication& application) {
  activated.push_back(application.processIdentifier);
}

void TestWorkspace::addScreenParametersObserver(std::function<void()> o) {
  screenObservers.push_back(std::move(o));
}

void TestWorkspace::addWakeObserver(std::function<void()> o) {
  wakeObservers.push_back(std::move(o));
}

void TestWorkspace::addFileObserver(std::vector<std::filesystem::path> files,
                                    std::function<void()> o) {
  fileObservers.push_back({std::move(files), std::move(o)});
}

void TestWorkspace::fileChanged(const std::filesystem::path& file) {
  for (const FileObserver& entry : fileObservers) {
    // Paths compare as std::filesystem::path values, element by element and not by the file they
    // name. An entry that lists the file twice still runs once.
    if (std::find(entry.files.begin(), entry.files.end(), file) != entry.files.end()) {
      entry.observer();
    }
  }
}

// ---- info window ------------------------------------------------------------

std::shared_ptr<InfoWindow> TestInfoWindows::openInfoWindow(const InfoWindowContent& content,
                                                            std::function<void()> buttonAction) {
  auto window = std::make_shared<TestInfoWindow>();
  // The window starts open, because isOpen defaults to true.
  window->content = content;
  window->buttonAction = std::move(buttonAction);
  opened.push_back(window);
  return window;
}

std::vector<std::shared_ptr<TestInfoWindow>> TestInfoWindows::openWindows() const {
  std::vector<std::shared_ptr<TestInfoWindow>> open;
  // Closed windows stay in opened and are only left out of this list.
  std::copy_if(opened.begin(), opened.end(), std::back_inserter(open),
               [](const auto& w) { return w->isOpen; });
  return open;
}

// ---- desktop actions ---------------------------------------------------------

bool TestDesktopActions::openURL(const std::string& url) {
  // Recorded whether or not the open is scripted to succeed.
  calls.push_back("open " + url);
  return openSucceeds;
}

bool TestDesktopActions::openKeyboardSettings() {
  calls.push_back("keyboard settings");
  return openSucceeds;
}

void TestDesktopActions::activateFileViewerSelecting(const std::filesystem::path& file) {
  calls.push_back("reveal " + file.string());
}

bool TestApplicationActions::offer(const std::string& identifier,
                                   ApplicationActionHandlers handlers) {
  offeredIdentifiers.push_back(identifier);
  // A refused offer keeps the handlers of any earlier successful offer.
  if (!offerSucceeds) {
    return false;
  }
  offered = std::move(handlers);
  return true;
}

bool TestApplicationActions::activateRunning(const std::string& identifier) {
  activationRequests.push_back(identifier);
  return runningInstanceAnswers;
}

bool TestApplicationActions::activateAction(const std::string& name) {
  auto found = offered.actions.find(name);
  // An unknown name and a name offered with an empty handler both give false.
  if (found == offered.actions.end() || !found->second) {
    return false;
  }
  found->second();
  return true;
}

bool TestApplicationActions::activate() {
  if (!offered.activate) {
    return false;
  }
  offered.activate();
  return true;
}

}  // namespace vexilo::platform::testing

namespace vexilo::platform::testing {

void TestWindowFocus::startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                                     std::function<void(WindowId)> windowClosed) {
  focusChanged_ = std::move(focusChanged);
  windowClosed_ = std::move(windowClosed);
  following = true;
}

void TestWindowFocus::stopFollowing() {
  focusChanged_ = nullptr;
  windowClosed_ = nullptr;
  following = false;
  // Bumping the shared counter makes every closure queued before the stop see a different value
  // and skip its handler.
  ++*generation_;
}

void TestWindowFocus::focus(std::optional<WindowId> window) {
  // The focus changes at once, while the handler hears of it only when the clock runs the queued
  // block.
  focused = window;
  // The generation is captured as a shared pointer and as its value now. The handler itself is
  // read when the block runs, not when it is queued.
  clock_.async([this, generation = generation_, expected = *generation_, window] {
    if (*generation == expected && focusChanged_) {
      focusChanged_(window);
    }
  });
}

void TestWindowFocus::close(WindowId window) {
  // The focus is cleared only when the closed window held it.
  if (focused == window) {
    focused.reset();
  }
  clock_.async([this, generation = generation_, expected = *generation_, window] {
    if (*generation == expected && windowClosed_) {
      windowClosed_(window);
    }
  });
}

}  // namespace vexilo::platform::testing
