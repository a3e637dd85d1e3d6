// The in-memory desktop for the interactive logic's tests: scripted input
// sources and hot-key events, a recorded tray button and menu, recorded info
// windows and images, and the virtual clock as main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/Desktop.h"
#include "platform/testing/VirtualClock.h"

namespace vexilo::platform::testing {

// ---- input sources --------------------------------------------------------

class TestInputSources : public InputSources {
 public:
  std::optional<InputSource> currentKeyboardInputSource() override;
  std::optional<std::vector<InputSource>> enabledSelectableKeyboardSources() override;
  std::int32_t selectInputSource(const InputSource& source) override;
  void addObserver(void* observer, InputSourceObserverCallback callback,
                   InputSourceNotification name) override;
  void removeEveryObserver(void* observer) override;

  // Sources with these identifiers (names "Layout <id>"), references 0, 1, ...
  // The current one is the source `current` names, or none.
  void setSources(const std::vector<std::string>& identifiers,
                  const std::optional<std::string>& current);
  // Delivers one notification to every observer registered for `name`, as the
  // system does (synchronously, on the caller's thread).
  void post(InputSourceNotification name);

  // The scripted state, freely changed by tests.
  std::vector<InputSource> sources;
  std::optional<InputSource> current;
  bool listUnavailable = false;         // the system gives no list
  std::int32_t selectStatus = 0;        // what selecting returns
  bool notifyOnSelect = true;           // a successful select posts the change
  std::function<void()> onCurrentRead;  // runs in every current-source read, after it

  // What the logic did.
  std::vector<std::string> selected;  // identifiers, one per select call
  int currentReads = 0;
  struct Observation {
    void* observer;
    InputSourceObserverCallback callback;
    InputSourceNotification name;
  };
  std::vector<Observation> observations;  // in the order added
};

// ---- hot keys ---------------------------------------------------------------

class TestHotKeys : public HotKeys {
 public:
  InstallHandlerResult installEventHandler(HotKeyEventHandler handler,
                                           std::span<const EventTypeSpec> types,
                                           void* userData) override;
  RegisterHotKeyResult registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                           EventHotKeyID hotKeyID, std::uint32_t options) override;
  void unregisterEventHotKey(EventHotKeyRef hotKey) override;
  void removeEventHandler(EventHandlerRef handler) override;
  bool keyIsDown(std::uint32_t keyCode) override;
  bool commandModifierHeld() override;

  // Hands an event to the installed handler, as the system does for an event
  // of a type it was installed for; eventNotHandledErr when there is none.
  std::int32_t deliver(const HotKeyEvent& event);
  std::int32_t deliverNull();

  // Scripted answers.
  std::int32_t installStatus = noErr;
  std::int32_t registerStatus = noErr;
  // Physical key state.
  bool spaceDown = false;
  bool commandHeld = false;

  // What the logic did, in order: "install keyb/5 keyb/6", "register 49 256
  // VXWT/1 options=0", "unregister", "remove".
  std::vector<std::string> calls;
  bool handlerInstalled() const { return handler_ != nullptr; }

 private:
  HotKeyEventHandler handler_ = nullptr;
  void* userData_ = nullptr;
  std::vector<EventTypeSpec> types_;
  std::uint64_t nextRef_ = 1;
};

// ---- images -----------------------------------------------------------------

// The record of how an image was made.
class TestImage : public Image {
 public:
  enum class Kind { empty, text, ovals };
  Size size() const override { return size_; }

  Kind kind = Kind::empty;
  std::string text;                   // text images
  double pointSize = 0;               // text images
  std::shared_ptr<const Image> base;  // oval images
  std::vector<FilledOval> ovals;      // oval images

 private:
  friend class TestGraphics;
  Size size_;
};

class TestGraphics : public Graphics {
 public:
  Size measureText(const std::string& text, double pointSize) override;
  std::shared_ptr<const Image> emptyImage(Size size) override;
  std::shared_ptr<const Image> textImage(const std::string& text, double pointSize,
                                         Size size) override;
  std::shared_ptr<const Image> imageWithOvals(const std::shared_ptr<const Image>& base,
                                              std::span<const FilledOval> ovals) override;

  // Measured size per point of font size, for texts without an entry in `measures`.
  Size defaultMeasurePerPoint{1.25, 1.1};
  // Fixed measurements at size 200 (scaled linearly for other sizes).
  std::map<std::string, Size> measures;
  int textImagesMade = 0;
};

// ---- tray -------------------------------------------------------------------

class TestMenu : public Menu {
 public:
  void setAutoenablesItems(bool autoenables) override { autoenablesItems = autoenables; }
  void setDelegate(std::weak_ptr<MenuDelegate> d) override { delegate = std::move(d); }
  void setItems(std::vector<MenuItem> entries) override { items = std::move(entries); }

  // As the tray does when the user clicks the icon.
  void open();

  bool autoenablesItems = true;
  std::weak_ptr<MenuDelegate> delegate;
  std::vector<MenuItem> items;
};

class TestStatusButton : public StatusButton {
 public:
  void setTitle(const std::string& t) override {
    title = t;
    titles.push_back(t);
  }
  void setImage(std::shared_ptr<const Image> i) override;
  void setImageOnly() override { imageOnly = true; }
  void setToolTip(const std::string& t) override;
  std::optional<Rect> windowFrame() override { return frame; }
  std::shared_ptr<const Image> currentImage() const override { return image; }
  std::string currentTitle() const override { return title; }
  double boundsHeight() override { return height; }

  std::string title;
  std::vector<std::string> titles;  // every title set, in order
  std::shared_ptr<const Image> image;
  bool imageOnly = false;
  std::optional<std::string> toolTip;
  std::optional<Rect> frame;
  double height = 22;
  int imageSets = 0;
  int toolTipSets = 0;
};

class TestStatusItem : public StatusItem {
 public:
  explicit TestStatusItem(bool withButton, double length);
  void setAutosaveName(const std::string& name) override {
    autosaveName = name;
    calls.push_back("autosave=" + name);
  }
  void setVisible(bool visible) override { calls.push_back(visible ? "show" : "hide"); }
  StatusButton* button() override { return button_.get(); }
  void setMenu(std::shared_ptr<Menu> m) override { menu = std::move(m); }
  // Opens the menu as the tray does, and counts it.
  void popUpMenu() override;

  TestStatusButton* testButton() { return button_.get(); }
  TestMenu* testMenu() { return dynamic_cast<TestMenu*>(menu.get()); }

  double length;
  std::string autosaveName;
  // Autosave names and visibility changes, in order: "autosave=X", "show".
  std::vector<std::string> calls;
  std::shared_ptr<Menu> menu;
  int menuPopUps = 0;

 private:
  std::unique_ptr<TestStatusButton> button_;
};

class TestStatusBar : public StatusBar {
 public:
  std::shared_ptr<StatusItem> statusItem(double length) override;
  std::shared_ptr<Menu> newMenu() override { return std::make_shared<TestMenu>(); }
  bool trayHostRunning() override { return hostRunning; }
  void addTrayHostObserver(std::function<void(bool)> observer) override {
    hostObservers.push_back(std::move(observer));
  }
  // As the platform does when the last tray host goes away or one appears:
  // every observer hears of a change, nothing of a repeat.
  void setHostRunning(bool running);
  std::string trayHostPackage() const override { return hostPackage; }

  bool hostRunning = true;
  std::string hostPackage;
  std::vector<std::function<void(bool)>> hostObservers;

  // Items made from now on have no button.
  bool itemsWithoutButton = false;
  // Every item made, still alive or not.
  std::vector<std::weak_ptr<TestStatusItem>> items;
  // The most recent item, when it is still alive.
  std::shared_ptr<TestStatusItem> lastItem() const;
};

// ---- workspace --------------------------------------------------------------

class TestWorkspace : public Workspace {
 public:
  std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) override;
  void activate(const RunningApplication& application) override;
  void addScreenParametersObserver(std::function<void()> o) override;
  void addWakeObserver(std::function<void()> o) override;
  void addFileObserver(std::vector<std::filesystem::path> files, std::function<void()> o) override;

  // Running instances per bundle identifier, in the platform's order.
  std::map<std::string, std::vector<RunningApplication>> running;
  std::vector<std::string> queriedIdentifiers;
  std::vector<pid_t> activated;
  std::vector<std::function<void()>> screenObservers;
  std::vector<std::function<void()>> wakeObservers;
  struct FileObserver {
    std::vector<std::filesystem::path> files;
    std::function<void()> observer;
  };
  std::vector<FileObserver> fileObservers;
  // As the platform does after a change of `file`: every observer of it runs.
  void fileChanged(const std::filesystem::path& file);
};

// ---- info window ------------------------------------------------------------

class TestInfoWindow : public InfoWindow {
 public:
  void close() override { isOpen = false; }
  // As the user does with the window's button.
  void clickButton() { buttonAction(); }

  InfoWindowContent content;
  std::function<void()> buttonAction;
  bool isOpen = true;
};

class TestInfoWindows : public InfoWindows {
 public:
  std::shared_ptr<InfoWindow> openInfoWindow(const InfoWindowContent& content,
                                             std::function<void()> buttonAction) override;

  // Every window opened, in order.
  std::vector<std::shared_ptr<TestInfoWindow>> opened;
  std::vector<std::shared_ptr<TestInfoWindow>> openWindows() const;
};

// ---- screens and dock ------------------------------------------------------

class TestScreens : public Screens {
 public:
  std::vector<Screen> screens() override { return list; }
  std::vector<Screen> list;
};

class TestDock : public Dock {
 public:
  void showInDock(const DockContent& content) override {
    shown.push_back(content);
    visible = true;
  }
  void hideFromDock() override {
    ++hides;
    visible = false;
  }
  // Every content shown, in order; the first made the window.
  std::vector<DockContent> shown;
  // Whether the window is in the taskbar now, and how often it was taken out.
  bool visible = false;
  int hides = 0;
};

// ---- desktop actions ---------------------------------------------------------

class TestDesktopActions : public DesktopActions {
 public:
  bool openURL(const std::string& url) override;
  bool openKeyboardSettings() override;
  std::vector<std::string> keyboardSettingsPrograms() const override { return settingsPrograms; }
  void activateFileViewerSelecting(const std::filesystem::path& file) override;

  // Scripted answers.
  bool openSucceeds = true;
  std::vector<std::string> settingsPrograms{"gnome-control-center", "xfce4-keyboard-settings"};
  // What the logic asked for, in order: "open <url>", "keyboard settings",
  // "reveal <path>".
  std::vector<std::string> calls;
};

// ---- actions by name ---------------------------------------------------------

class TestApplicationActions : public ApplicationActions {
 public:
  bool offer(const std::string& identifier, ApplicationActionHandlers handlers) override;
  bool activateRunning(const std::string& identifier) override;

  // As another program's call does: runs the handler offered under `name`
  // (at once; the caller runs the clock for what it queues). False for a
  // name nothing was offered under.
  bool activateAction(const std::string& name);
  // As a later start of the program does; false when nothing was offered.
  bool activate();

  // Scripted answers.
  bool offerSucceeds = true;
  // Another instance offers the identifier and answers when asked.
  bool runningInstanceAnswers = false;

  // What the logic did.
  std::vector<std::string> offeredIdentifiers;
  std::vector<std::string> activationRequests;  // identifiers, in order
  ApplicationActionHandlers offered;
};

// ---- all of it --------------------------------------------------------------

// Records every alert and answers with `answer`; an alert for later is
// shown when the main loop gets to it.
class TestAlerts : public Alerts {
 public:
  explicit TestAlerts(MainLoop& loop) : loop_(loop) {}
  int present(const Alert& alert) override {
    shown.push_back(alert);
    return answer;
  }
  void presentLater(Alert alert) override {
    loop_.async([this, alert = std::move(alert)] { present(alert); });
  }

  std::vector<Alert> shown;
  int answer = 0;

 private:
  MainLoop& loop_;
};

// ---- windows -------------------------------------------------------------

// A window manager in memory: the test moves the focus and closes windows;
// the handlers hear of it on the virtual clock's loop, as a window manager's
// events reach the program.
class TestWindowFocus : public WindowFocus {
 public:
  explicit TestWindowFocus(VirtualClock& clock) : clock_(clock) {}

  std::optional<DesktopPerWindowLayouts> desktopPerWindowLayouts() override { return desktopOwned; }
  bool followsFocus() const override { return follows; }
  std::optional<WindowId> focusedWindow() override { return focused; }
  void startFollowing(std::function<void(std::optional<WindowId>)> focusChanged,
                      std::function<void(WindowId)> windowClosed) override;
  void stopFollowing() override;

  // The user moves the focus to `window` (nothing: to the desktop).
  void focus(std::optional<WindowId> window);
  // A window goes away; the focus stays where the test puts it.
  void close(WindowId window);

  bool follows = true;
  std::optional<DesktopPerWindowLayouts> desktopOwned;
  std::optional<WindowId> focused;
  bool following = false;

 private:
  VirtualClock& clock_;
  std::function<void(std::optional<WindowId>)> focusChanged_;
  std::function<void(WindowId)> windowClosed_;
  // Events queued before a stop are not delivered after it.
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

class TestDesktop : public Desktop {
 public:
  InputSources& inputSources() override { return sources; }
  HotKeys& hotKeys() override { return keys; }
  StatusBar& statusBar() override { return bar; }
  Graphics& graphics() override { return images; }
  MainLoop& mainLoop() override { return clock; }
  Workspace& workspace() override { return apps; }
  InfoWindows& infoWindows() override { return windows; }
  Screens& screens() override { return displays; }
  Dock& dock() override { return taskbar; }
  DesktopActions& desktopActions() override { return actions; }
  ApplicationActions& applicationActions() override { return byName; }
  Alerts& alerts() override { return dialogs; }
  WindowFocus& windowFocus() override { return focus; }
  void exitProcess(int status) override { exitStatus = status; }

  TestInputSources sources;
  TestHotKeys keys;
  TestStatusBar bar;
  TestGraphics images;
  VirtualClock clock;
  TestWorkspace apps;
  TestInfoWindows windows;
  TestScreens displays;
  TestDock taskbar;
  TestDesktopActions actions;
  TestApplicationActions byName;
  TestAlerts dialogs{clock};
  TestWindowFocus focus{clock};
  std::optional<int> exitStatus;
};

// "VXWT" for a four-character code.
std::string fourCharacterCode(std::uint32_t code);

}  // namespace vexilo::platform::testing
