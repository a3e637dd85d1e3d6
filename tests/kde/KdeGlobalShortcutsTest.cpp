#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "indicator/FlagIndicator.h"
#include "core/Log.h"
#include "core/ProgramValues.h"
#include "input/HotKeySwitching.h"
#include "platform/UserDefaults.h"
#include "platform/kde/KdeGlobalShortcuts.h"
#include "platform/kde/KdeKeyboardLayouts.h"
#include "platform/testing/TestDesktop.h"
#include "tests/kde/FakeKeyboard.h"
#include "tests/kde/SessionBus.h"
#include "tests/kde/StandIns.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {
namespace {

using platform::kde::KdeGlobalShortcuts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr platform::EventHotKeyID ours{0x56585754, 1};  // "VXWT"/1
constexpr std::array<platform::EventTypeSpec, 2> hotKeyEvents{{
    {platform::kEventClassKeyboard, platform::kEventHotKeyPressed},
    {platform::kEventClassKeyboard, platform::kEventHotKeyReleased},
}};

// What a handler saw: "5" pressed, "6" released. A press right after a
// press is KWin repeating the held Space: on a busy machine the next step can
// come after the repeat delay (a kcminputrc without key repeat did not stop
// it). The switching logic takes a repeat for the same tap, and so does the
// record: a repeat is left out.
struct Recorder {
  std::vector<std::uint32_t> kinds;
  static std::int32_t handle(const platform::HotKeyEvent* event, void* self) {
    if (event == nullptr || event->hotKeyID != ours) {
      return platform::eventNotHandledErr;
    }
    auto* recorder = static_cast<Recorder*>(self);
    if (event->kind == platform::kEventHotKeyPressed && !recorder->kinds.empty() &&
        recorder->kinds.back() == platform::kEventHotKeyPressed) {
      return platform::noErr;
    }
    recorder->kinds.push_back(event->kind);
    return platform::noErr;
  }
};

QDBusMessage accelCall(const char* method) {
  return QDBusMessage::createMethodCall(
      platform::kde::kGlobalAccelService, platform::kde::kGlobalAccelPath,
      platform::kde::kGlobalAccelInterface, QString::fromUtf8(method));
}

platform::RegisterHotKeyResult registerSuperSpace(KdeGlobalShortcuts& shortcuts) {
  return shortcuts.registerEventHotKey(platform::kVirtualKeySpace, platform::cmdKey, ours, 0);
}

// ---- the real service, in KWin ------------------------------------------------

class KWinShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KWinSession::installed()) {
      GTEST_SKIP() << "kwin_wayland is not installed (scripts/install-deps.sh installs it)";
    }
    ASSERT_TRUE(bus_.running());
    kwin_ = std::make_unique<KWinSession>(bus_, "us,ru,de", ",,");
    client_ = bus_.connect();
    ASSERT_TRUE(spinUntil(
        [this] { return PrivateSessionBus::hasOwner(client_, platform::kde::kGlobalAccelService); },
        std::chrono::seconds(30)))
        << "KWin did not publish org.kde.kglobalaccel";
    shortcuts_ = std::make_unique<KdeGlobalShortcuts>(client_, [this] { return now_; });
    shortcuts_->installEventHandler(Recorder::handle, hotKeyEvents, &recorder_);
  }

  // Types on KWin: "meta down", "space up", ...; each step waits until KWin
  // has read the key, and a step that ends in an event waits for it.
  void type(const std::string& script) {
    FakeKeyboard keyboard(kwin_->waylandSocket());
    ASSERT_TRUE(keyboard.ready()) << "KWin offers no fake keyboard";
    std::stringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ',')) {
      step.erase(0, step.find_first_not_of(' '));
      SCOPED_TRACE("step \"" + step + "\"");
      std::size_t space = step.find(' ');
      std::string key = step.substr(0, space);
      std::string edge = step.substr(space + 1);
      if (key == "expect") {
        std::size_t count = std::stoul(edge);
        ASSERT_TRUE(spinUntil([&] { return recorder_.kinds.size() >= count; }));
        continue;
      }
      ASSERT_TRUE(keyboard.key(key == "meta" ? FakeKeyboard::kLeftMeta : FakeKeyboard::kSpace,
                               edge == "down"));
    }
  }

  // The keys the service has bound to an action, asked by another client.
  std::vector<int> boundKeys(const QStringList& actionId) {
    QDBusConnection other = bus_.connect();
    QDBusMessage call = accelCall("shortcut");
    call << actionId;
    return keysOf(other.call(call));
  }

  // Another program's action asks for Meta+Space; the keys it was given.
  std::vector<int> bindMetaSpaceForARival() {
    QDBusConnection rival = bus_.connect();
    const QStringList action{"rival", "grab", "Rival", "Grab"};
    QDBusMessage doRegister = accelCall("doRegister");
    doRegister << action;
    rival.call(doRegister);
    QDBusMessage take = accelCall("setShortcut");
    take << action << QVariant::fromValue(QList<int>{platform::kde::kMetaSpaceKey}) << 6u;
    return keysOf(rival.call(take));
  }

  // The keys of the service's answer; none when it is not a list of keys.
  static std::vector<int> keysOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("ai")) {
      return {};
    }
    QList<int> keys = qdbus_cast<QList<int>>(reply.arguments().at(0));
    return {keys.begin(), keys.end()};
  }

  PrivateSessionBus bus_;
  std::unique_ptr<KWinSession> kwin_;
  QDBusConnection client_{QString()};
  std::unique_ptr<KdeGlobalShortcuts> shortcuts_;
  Recorder recorder_;
  double now_ = 0;
};

constexpr std::uint32_t kPressed = platform::kEventHotKeyPressed;
constexpr std::uint32_t kReleased = platform::kEventHotKeyReleased;

// What the mapping rests on: KWin's service ends each press with one
// release, sent for whichever key of the two goes up first, and nothing
// when Meta goes up after Space.
TEST_F(KWinShortcuts, RealKeysGiveOneReleasePerPress) {
  ASSERT_EQ(registerSuperSpace(*shortcuts_).status, platform::noErr);
  type("meta down, space down, expect 1, space up, expect 2");
  EXPECT_THAT(recorder_.kinds, ElementsAre(kPressed, kReleased));
  EXPECT_FALSE(shortcuts_->keyIsDown(platform::kVirtualKeySpace));
  EXPECT_TRUE(shortcuts_->commandModifierHeld());
  now_ += KdeGlobalShortcuts::kSuperHoldWindow;
  EXPECT_FALSE(shortcuts_->commandModifierHeld());

  // A second tap with Meta still held, then Meta up: no event for it, as
  // the next tap's press, coming right after, shows.
  type("space down, expect 3, space up, expect 4, meta up, meta down, space down, expect 5");
  EXPECT_THAT(recorder_.kinds, ElementsAre(kPressed, kReleased, kPressed, kReleased, kPressed));
  EXPECT_TRUE(shortcuts_->keyIsDown(platform::kVirtualKeySpace));

  // Meta up first: that is the release; Space after it sends nothing.
  type("meta up, expect 6, space up, meta down, space down, expect 7, space up, meta up");
  EXPECT_THAT(recorder_.kinds,
              ElementsAre(kPressed, kReleased, kPressed, kReleased, kPressed, kReleased, kPressed));
}

TEST_F(KWinShortcuts, BindsMetaSpaceAndHearsItsAction) {
  auto registered = registerSuperSpace(*shortcuts_);
  ASSERT_EQ(registered.status, platform::noErr);
  ASSERT_TRUE(registered.hotKey);
  EXPECT_THAT(boundKeys({"vexilo", "switch-layout", "Vexilo", "Следующая раскладка"}),
              ElementsAre(platform::kde::kMetaSpaceKey));

  // The component's own way to trigger an action: the service sends the
  // same signal as for the keys.
  QDBusConnection other = bus_.connect();
  QDBusMessage invoke = QDBusMessage::createMethodCall(
      platform::kde::kGlobalAccelService, QStringLiteral("/component/vexilo"),
      platform::kde::kGlobalAccelComponentInterface, QStringLiteral("invokeShortcut"));
  invoke << QStringLiteral("switch-layout");
  ASSERT_EQ(other.call(invoke).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(spinUntil([this] { return !recorder_.kinds.empty(); }));
  EXPECT_EQ(recorder_.kinds.front(), platform::kEventHotKeyPressed);
  EXPECT_TRUE(shortcuts_->commandModifierHeld());
  EXPECT_TRUE(shortcuts_->keyIsDown(platform::kVirtualKeySpace));

  EXPECT_EQ(registerSuperSpace(*shortcuts_).status, KdeGlobalShortcuts::kAlreadyRegistered);
  shortcuts_->unregisterEventHotKey(*registered.hotKey);
  // Let go, so another program may take the keys while we are not running.
  EXPECT_THAT(bindMetaSpaceForARival(), ElementsAre(platform::kde::kMetaSpaceKey));
}

TEST_F(KWinShortcuts, RefusedWhileAnotherProgramHoldsMetaSpace) {
  ASSERT_THAT(bindMetaSpaceForARival(), ElementsAre(platform::kde::kMetaSpaceKey));
  auto registered = registerSuperSpace(*shortcuts_);
  EXPECT_EQ(registered.status, KdeGlobalShortcuts::kRefused);
  EXPECT_FALSE(registered.hotKey);
}

TEST(KdeShortcutService, AbsentServiceHasItsOwnStatus) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  KdeGlobalShortcuts shortcuts(bus.connect());
  auto registered = registerSuperSpace(shortcuts);
  EXPECT_EQ(registered.status, KdeGlobalShortcuts::kServiceAbsent);
  EXPECT_FALSE(registered.hotKey);
  EXPECT_EQ(shortcuts.registerEventHotKey(platform::kVirtualKeySpace, 0, ours, 0).status,
            KdeGlobalShortcuts::kUnsupportedCombination);
}

// ---- the stand-in service -------------------------------------------------------

class StandInShortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.running());
    service_ = std::make_unique<GlobalAccelStandIn>(bus_.connect());
    ASSERT_TRUE(service_->start());
    client_ = bus_.connect();
  }

  PrivateSessionBus bus_;
  std::unique_ptr<GlobalAccelStandIn> service_;
  QDBusConnection client_{QString()};
};

TEST_F(StandInShortcuts, RegistersTheActionAndForgetsItAtTheEnd) {
  KdeGlobalShortcuts shortcuts(client_);
  auto registered = registerSuperSpace(shortcuts);
  ASSERT_EQ(registered.status, platform::noErr);
  shortcuts.unregisterEventHotKey(*registered.hotKey);
  const std::string action = "vexilo,switch-layout,Vexilo,Следующая раскладка";
  EXPECT_THAT(
      service_->calls(),
      ElementsAre("doRegister " + action, "setShortcut " + action + " key=268435488 flags=6",
                  "getComponent vexilo", "unregister vexilo switch-layout"));
}

struct RefusalCase {
  const char* name;
  Answer answer;
  bool refuse;
};

class Refusals : public StandInShortcuts, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, AreRefusedNotRegistered) {
  service_->answerSetShortcut(GetParam().answer, GetParam().refuse);
  KdeGlobalShortcuts shortcuts(client_);
  auto registered = registerSuperSpace(shortcuts);
  EXPECT_EQ(registered.status, KdeGlobalShortcuts::kRefused);
  EXPECT_FALSE(registered.hotKey);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refusals,
                         ::testing::Values(RefusalCase{"KeysTaken", Answer::proper, true},
                                           RefusalCase{"ErrorReply", Answer::error, false},
                                           RefusalCase{"WrongType", Answer::wrongType, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandInShortcuts, OnlyOurActionsSignalsCount) {
  KdeGlobalShortcuts shortcuts(client_);
  Recorder recorder;
  shortcuts.installEventHandler(Recorder::handle, hotKeyEvents, &recorder);
  ASSERT_EQ(registerSuperSpace(shortcuts).status, platform::noErr);

  service_->emitShortcut("globalShortcutPressed", QStringLiteral("other"));
  service_->emitShortcut("globalShortcutPressed", QStringLiteral("vexilo"),
                         QStringLiteral("other-action"));
  service_->emitSignal(GlobalAccelStandIn::kComponentPath,
                       platform::kde::kGlobalAccelComponentInterface, "globalShortcutPressed",
                       {QStringLiteral("vexilo"), QStringLiteral("switch-layout")});
  service_->released();
  // In order from one sender: when the release is here the others were seen.
  ASSERT_TRUE(spinUntil([&] { return !recorder.kinds.empty(); }));
  EXPECT_THAT(recorder.kinds, ElementsAre(platform::kEventHotKeyReleased));
}

// ---- with the switching logic -------------------------------------------------

// The in-memory desktop, with KDE's hot keys (and, where given, KDE's
// layouts) in place of the scripted ones. The hot keys' notion of time is
// the desktop's virtual clock.
class KdeTestDesktop : public platform::testing::TestDesktop {
 public:
  platform::HotKeys& hotKeys() override { return *kdeKeys; }
  platform::InputSources& inputSources() override {
    return kdeLayouts != nullptr ? *kdeLayouts : sources;
  }
  KdeGlobalShortcuts* kdeKeys = nullptr;
  platform::InputSources* kdeLayouts = nullptr;
};

// A launched FlagIndicator on a desktop, with a temporary home for its log
// and defaults.
class Indicator {
 public:
  explicit Indicator(KdeTestDesktop& desktop) {
    closeLog();
    initializeProgramValues(home_.path().string(), {"Vexilo"});
    bundle_.bundlePath = "/opt/Vexilo.app";
    bundle_.executablePath = "/opt/Vexilo.app/Contents/MacOS/Vexilo";
    bundle_.isAppBundle = true;
    bundle_.infoDictionary["CFBundleIdentifier"] = std::string("com.example.vexilo.test");
    indicator = std::make_shared<FlagIndicator>(FlagIndicator::Services{
        .desktop = desktop,
        .defaults = defaults_,
        .bundle = bundle_,
        .flagForSource = [](const auto&, const auto&) { return std::string("?"); },
        .autostartLogLine = [] { return std::optional<std::string>(); },
        .loginSystem = mainLoginSystem(),
    });
    indicator->applicationDidFinishLaunching();
    desktop.clock.runUntilIdle();
  }
  ~Indicator() {
    indicator.reset();
    closeLog();
  }

  // The log's "hotkey" messages, without their stamp and process id.
  std::vector<std::string> hotKeyLogMessages() const {
    std::istringstream in(readLog(home_.path()));
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
      auto end = line.find("] ", line.find("] ") + 2);
      if (end != std::string::npos && line.compare(end + 2, 6, "hotkey") == 0) {
        messages.push_back(line.substr(end + 2));
      }
    }
    return messages;
  }

  // Whether the presses seen so far are `count` and the last has been released.
  bool counted(int count) const {
    return indicator->pendingSwitches == count && !indicator->hotKeyDown;
  }

  std::shared_ptr<FlagIndicator> indicator;

 private:
  TempDir home_;
  platform::UserDefaults defaults_{home_.path() / "Library/Preferences/vexilo-test.plist"};
  platform::Bundle bundle_;
};

struct SwitchCase {
  const char* name;
  // Steps, comma-separated: "press", "release", "tap" (press, release),
  // "wait <seconds>" on the virtual clock, "none yet" (nothing selected so far).
  const char* script;
  std::vector<std::string> selected;
};

class KdeSwitching : public StandInShortcuts, public ::testing::WithParamInterface<SwitchCase> {
 protected:
  void SetUp() override {
    StandInShortcuts::SetUp();
    shortcuts_ =
        std::make_unique<KdeGlobalShortcuts>(client_, [this] { return desktop_.clock.now(); });
    desktop_.kdeKeys = shortcuts_.get();
    desktop_.sources.setSources({"us", "ru", "de"}, "us");
    indicator_ = std::make_unique<Indicator>(desktop_);
  }
  void TearDown() override { indicator_.reset(); }

  FlagIndicator& logic() { return *indicator_->indicator; }

  void play(const std::string& script) {
    std::stringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ',')) {
      step.erase(0, step.find_first_not_of(' '));
      SCOPED_TRACE("step \"" + step + "\"");
      if (step == "press") {
        service_->pressed();
        ASSERT_TRUE(spinUntil([this] { return logic().hotKeyDown; }));
      } else if (step == "release") {
        service_->released();
        ASSERT_TRUE(spinUntil([this] { return !logic().hotKeyDown; }));
      } else if (step == "tap") {
        int before = logic().pendingSwitches;
        service_->pressed();
        service_->released();
        ASSERT_TRUE(spinUntil([&] { return indicator_->counted(before + 1); }));
      } else if (step.rfind("wait ", 0) == 0) {
        desktop_.clock.advance(std::stod(step.substr(5)));
      } else if (step == "none yet") {
        EXPECT_THAT(desktop_.sources.selected, IsEmpty());
      } else {
        FAIL() << "unknown step";
      }
    }
  }

  KdeTestDesktop desktop_;
  std::unique_ptr<KdeGlobalShortcuts> shortcuts_;
  std::unique_ptr<Indicator> indicator_;
};

TEST_P(KdeSwitching, TapsWhileSuperIsHeldSwitchOnce) {
  ASSERT_TRUE(logic().hotKeyRef) << "registration failed";
  play(GetParam().script);
  EXPECT_EQ(desktop_.sources.selected, GetParam().selected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KdeSwitching,
    ::testing::Values(
        SwitchCase{"OneTap", "tap, wait 0.3, none yet, wait 0.1", {"ru"}},
        SwitchCase{"TwoTaps", "tap, wait 0.2, tap, wait 0.3, none yet, wait 0.1", {"de"}},
        SwitchCase{"ThreeTapsMakeAFullCircle", "tap, wait 0.1, tap, wait 0.1, tap, wait 1", {"us"}},
        SwitchCase{"FourTaps", "tap, tap, tap, tap, wait 1", {"ru"}},
        SwitchCase{"SpaceHeldDown", "press, wait 5, none yet, release, wait 1", {"ru"}},
        // The service repeats the press while the keys are held.
        SwitchCase{"RepeatedPress", "press, press, press, release, wait 1", {"ru"}},
        // Longer than the window between two taps: Super is taken to have
        // gone up in between.
        SwitchCase{"APauseLongerThanTheWindow", "tap, wait 0.5, tap, wait 0.5", {"ru", "de"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KdeSwitching, RegistrationAndSwitchAreLoggedAsOnX11) {
  play("tap, tap, wait 1");
  EXPECT_THAT(indicator_->hotKeyLogMessages(), ElementsAre("hotkey Command+Space registered",
                                                           "hotkey switch from=us to=de status=0"));
}

// All of it real but the clock: KWin's layouts and shortcut service, keys
// typed into KWin, and the switching logic.
TEST_F(KWinShortcuts, TwoTapsWithMetaHeldMoveKWinTwoLayoutsOnce) {
  KdeTestDesktop desktop;
  KdeGlobalShortcuts shortcuts(client_, [&desktop] { return desktop.clock.now(); });
  ASSERT_TRUE(spinUntil(
      [this] { return PrivateSessionBus::hasOwner(client_, platform::kde::kKeyboardService); }));
  platform::kde::KdeKeyboardLayouts layouts(client_, nullptr, kwin_->kxkbrc());
  desktop.kdeKeys = &shortcuts;
  desktop.kdeLayouts = &layouts;
  Indicator indicator(desktop);
  ASSERT_TRUE(indicator.indicator->hotKeyRef) << "registration failed";

  type("meta down, space down, space up, space down, space up, meta up");
  ASSERT_TRUE(spinUntil([&] { return indicator.counted(2); }));
  desktop.clock.advance(KdeGlobalShortcuts::kSuperHoldWindow + releasePollInterval);
  EXPECT_THAT(indicator.hotKeyLogMessages(),
              ElementsAre("hotkey Command+Space registered",
                          "hotkey switch from=xkb:us to=xkb:de status=0"));
  auto current = layouts.currentKeyboardInputSource();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->identifier, "xkb:de");
}

}  // namespace
}  // namespace vexilo::test
