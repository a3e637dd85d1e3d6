#include "tests/desktop_qt/QtFixture.h"

#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/x11/X11Desktop.h"
#include "tests/support/TempDir.h"
// Last: Xlib's macros would break the headers above.
#include "tests/support/XInput.h"

namespace vexilo::test {
namespace {

using namespace platform;
using namespace platform::x11;

class X11DesktopTest : public QtFixture {
 protected:
  void SetUp() override {
    QtFixture::SetUp();
    if (IsSkipped()) {
      return;
    }
    session_->setLayouts({"us,ru,de"});
    auto connection = XConnection::open();
    ASSERT_NE(connection, nullptr);
    desktop_ = std::make_unique<X11Desktop>(std::move(connection));
  }
  void TearDown() override {
    desktop_.reset();
    if (session_ != nullptr && session_->running()) {
      input().release(XK_space);
      input().release(XK_Super_L);
    }
  }

  std::unique_ptr<X11Desktop> desktop_;
};

struct Notifications {
  std::vector<InputSourceNotification> received;
  static void callback(void* observer, InputSourceNotification name) {
    static_cast<Notifications*>(observer)->received.push_back(name);
  }
};

TEST_F(X11DesktopTest, LayoutChangesReachObserversThroughTheEventLoop) {
  InputSources& sources = desktop_->inputSources();
  auto list = sources.enabledSelectableKeyboardSources();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[1].identifier, "xkb:ru");
  EXPECT_EQ((*list)[1].localizedName, "Russian");

  Notifications notifications;
  sources.addObserver(&notifications, Notifications::callback,
                      InputSourceNotification::selectedKeyboardInputSourceChanged);
  sources.addObserver(&notifications, Notifications::callback,
                      InputSourceNotification::enabledKeyboardInputSourcesChanged);
  ASSERT_EQ(sources.selectInputSource((*list)[2]), 0);
  ASSERT_TRUE(spinUntil([&] { return !notifications.received.empty(); }));
  EXPECT_EQ(notifications.received.front(),
            InputSourceNotification::selectedKeyboardInputSourceChanged);
  EXPECT_EQ(sources.currentKeyboardInputSource()->identifier, "xkb:de");

  notifications.received.clear();
  session_->setLayouts({"fr,us"});
  ASSERT_TRUE(spinUntil([&] {
    return std::count(notifications.received.begin(), notifications.received.end(),
                      InputSourceNotification::enabledKeyboardInputSourcesChanged) > 0;
  }));
  EXPECT_EQ(sources.enabledSelectableKeyboardSources()->size(), 2u);

  // A source from the old list is selected by its identifier, not its group.
  EXPECT_EQ(sources.selectInputSource((*list)[0]), 0);
  EXPECT_EQ(sources.currentKeyboardInputSource()->identifier, "xkb:us");
  EXPECT_NE(sources.selectInputSource((*list)[1]), 0);  // ru is gone

  // A removed observer hears nothing of a change that one still there hears:
  // both would be told in the same dispatch.
  sources.removeEveryObserver(&notifications);
  notifications.received.clear();
  Notifications witness;
  sources.addObserver(&witness, Notifications::callback,
                      InputSourceNotification::enabledKeyboardInputSourcesChanged);
  session_->setLayouts({"us,ru"});
  ASSERT_TRUE(spinUntil([&] { return !witness.received.empty(); }));
  EXPECT_TRUE(notifications.received.empty());
  sources.removeEveryObserver(&witness);
}

// A layout's name is its description in the user's language, through the
// layouts' message catalogue; untranslated in the C locale.
TEST_F(X11DesktopTest, LayoutNamesInTheUsersLanguage) {
  session_->setLayouts({"gb,ua", "-variant", ",phonetic"});
  InputSources& sources = desktop_->inputSources();
  auto names = [&] {
    std::vector<std::optional<std::string>> list;
    auto enabled = sources.enabledSelectableKeyboardSources();
    for (const InputSource& source : enabled.value_or(std::vector<InputSource>{})) {
      list.push_back(source.localizedName);
    }
    return list;
  };
  using Names = std::vector<std::optional<std::string>>;
  EXPECT_EQ(names(), (Names{"English (UK)", "Ukrainian (phonetic)"}));
  if (::setlocale(LC_MESSAGES, "ru_RU.UTF-8") == nullptr) {
    GTEST_SKIP() << "the ru_RU.UTF-8 locale is not generated (scripts/install-deps.sh does it)";
  }
  Names russian = names();
  ::setlocale(LC_MESSAGES, "C.UTF-8");
  EXPECT_EQ(russian, (Names{"Английская (Великобритания)", "Украинская (фонетическая)"}));
  EXPECT_EQ(names(), (Names{"English (UK)", "Ukrainian (phonetic)"}));
}

struct HotKeyRecord {
  std::vector<HotKeyEvent> events;
  std::int32_t answer = noErr;
  static std::int32_t handler(const HotKeyEvent* event, void* user) {
    auto* self = static_cast<HotKeyRecord*>(user);
    self->events.push_back(*event);
    return self->answer;
  }
};

constexpr std::array<EventTypeSpec, 2> kHotKeyTypes{{
    {kEventClassKeyboard, kEventHotKeyPressed},
    {kEventClassKeyboard, kEventHotKeyReleased},
}};
constexpr EventHotKeyID kID{0x56585754, 1};

TEST_F(X11DesktopTest, SuperSpaceEventsReachTheHandlers) {
  HotKeys& hotKeys = desktop_->hotKeys();
  HotKeyRecord older;
  HotKeyRecord newer;
  newer.answer = eventNotHandledErr;
  auto olderRef = hotKeys.installEventHandler(HotKeyRecord::handler, kHotKeyTypes, &older);
  auto newerRef = hotKeys.installEventHandler(HotKeyRecord::handler, kHotKeyTypes, &newer);
  ASSERT_EQ(olderRef.status, noErr);
  ASSERT_TRUE(newerRef.handler.has_value());

  EXPECT_EQ(hotKeys.registerEventHotKey(kVirtualKeySpace, 0, kID, 0).status,
            X11HotKeys::kUnsupportedCombination);
  auto registered = hotKeys.registerEventHotKey(kVirtualKeySpace, cmdKey, kID, 0);
  ASSERT_EQ(registered.status, noErr);
  ASSERT_TRUE(registered.hotKey.has_value());
  EXPECT_EQ(hotKeys.registerEventHotKey(kVirtualKeySpace, cmdKey, kID, 0).status,
            X11HotKeys::kAlreadyRegistered);

  ASSERT_TRUE(input().tapWith({XK_Super_L}, XK_space));
  ASSERT_TRUE(spinUntil([&] { return older.events.size() == 2; }));
  // The newest handler sees it first and passes it on.
  ASSERT_EQ(newer.events.size(), 2u);
  EXPECT_EQ(older.events[0].kind, kEventHotKeyPressed);
  EXPECT_EQ(older.events[1].kind, kEventHotKeyReleased);
  EXPECT_EQ(older.events[0].hotKeyID, kID);

  EXPECT_FALSE(hotKeys.commandModifierHeld());
  EXPECT_FALSE(hotKeys.keyIsDown(kVirtualKeySpace));
  // Each key has reached the server when the call returns.
  ASSERT_TRUE(input().press(XK_Super_L));
  ASSERT_TRUE(input().press(XK_space));
  EXPECT_TRUE(hotKeys.commandModifierHeld());
  EXPECT_TRUE(hotKeys.keyIsDown(kVirtualKeySpace));
  ASSERT_TRUE(input().release(XK_space));
  ASSERT_TRUE(input().release(XK_Super_L));
  // That press and release too, so that none is still queued below. Space
  // held across the calls above may outlast the server's auto-repeat delay
  // where they run slowly (a sanitizer build), which adds presses.
  ASSERT_TRUE(spinUntil([&] {
    return older.events.size() >= 4 && older.events.back().kind == kEventHotKeyReleased;
  }));

  hotKeys.removeEventHandler(*newerRef.handler);
  hotKeys.unregisterEventHotKey(*registered.hotKey);
  older.events.clear();
  newer.events.clear();
  ASSERT_TRUE(input().tapWith({XK_Super_L}, XK_space));
  // The server handles requests in order: once the press made after the key
  // is registered again has arrived, the unregistered one would have too.
  auto again = hotKeys.registerEventHotKey(kVirtualKeySpace, cmdKey, kID, 0);
  ASSERT_EQ(again.status, noErr);
  ASSERT_TRUE(input().tapWith({XK_Super_L}, XK_space));
  ASSERT_TRUE(spinUntil([&] { return older.events.size() >= 2; }));
  EXPECT_EQ(older.events.size(), 2u);
  EXPECT_TRUE(newer.events.empty());
  hotKeys.unregisterEventHotKey(*again.hotKey);
}

TEST_F(X11DesktopTest, RunningApplicationsListThisInstanceAndOthers) {
  Workspace& workspace = desktop_->workspace();
  EXPECT_TRUE(workspace.runningApplications("org.example.desktop-test").empty());
  desktop_->x11Workspace().registerSelf("org.example.desktop-test", ::getpid(), "/opt/A.app");
  auto running = workspace.runningApplications("org.example.desktop-test");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].processIdentifier, ::getpid());
  EXPECT_FALSE(running[0].isTerminated);
  EXPECT_EQ(running[0].bundlePath, std::filesystem::path("/opt/A.app"));
}

TEST_F(X11DesktopTest, TrayFrameIsReportedOnceAHostDocksTheIcon) {
  auto host = std::make_unique<TrayHost>(*session_);
  ASSERT_TRUE(host->ready());
  auto item = desktop_->statusBar().statusItem(variableStatusItemLength);
  item->button()->setTitle("\u2328\uFE0F");
  std::optional<Rect> frame;
  // The host maps its panel (and the docked icon with it) at the origin
  // first and moves it to its edge a moment later: wait for the settled place.
  bool docked = spinUntil(
      [&] {
        frame = item->button()->windowFrame();
        return frame.has_value() && frame->x > 900;
      },
      std::chrono::seconds(10));
  host.reset();
  ASSERT_TRUE(docked);
  // Bottom right of a 1024x768 screen, measured from the bottom.
  EXPECT_GT(frame->x, 900);
  EXPECT_LT(frame->y, 24);
  EXPECT_GE(frame->y, 0);
  EXPECT_GT(frame->width, 0);
  EXPECT_GT(frame->height, 0);
}

TEST_F(X11DesktopTest, FileObserversSeeAFileMadeInAFolderMadeLaterReplacedAndRemoved) {
  TempDir home;
  std::filesystem::path entry = home / "config/autostart/vexilo.desktop";
  std::filesystem::path stranger = home / "config/autostart/other.desktop";
  int calls = 0;
  int strangerCalls = 0;
  desktop_->workspace().addFileObserver({entry}, [&] { ++calls; });
  // Watches the same folders; once it has seen the stranger's file, the
  // entry's observer has seen the same events.
  desktop_->workspace().addFileObserver({stranger}, [&] { ++strangerCalls; });
  std::filesystem::create_directories(entry.parent_path());
  std::ofstream(stranger) << "[Desktop Entry]\n";
  ASSERT_TRUE(spinUntil([&] { return strangerCalls > 0; }));
  EXPECT_EQ(calls, 0) << "the folders made and another file written are no change of the entry";
  // Each step waits for its own call, so no step hides behind another's.
  auto step = [&](const std::function<void()>& change) {
    int before = calls;
    change();
    return spinUntil([&] { return calls > before; });
  };
  EXPECT_TRUE(step([&] { std::ofstream(entry) << "[Desktop Entry]\n"; })) << "the entry written";
  EXPECT_TRUE(step([&] { std::ofstream(entry, std::ios::app) << "Hidden=true\n"; }))
      << "the entry changed in place";
  EXPECT_TRUE(step([&] {
    std::filesystem::path copy = home / "config/autostart/.vexilo.desktop.new";
    std::ofstream(copy) << "[Desktop Entry]\n";
    std::filesystem::rename(copy, entry);
  })) << "the entry replaced";
  EXPECT_TRUE(step([&] { std::ofstream(entry, std::ios::app) << "X-Changed=1\n"; }))
      << "the replaced entry changed in place";
  EXPECT_TRUE(step([&] { std::filesystem::remove(entry); })) << "the entry removed";
}

}  // namespace
}  // namespace vexilo::test
