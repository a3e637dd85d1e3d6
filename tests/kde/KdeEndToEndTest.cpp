// The indicator in a real KDE Plasma Wayland session as far as one exists
// here: kwin_wayland --virtual on a private session bus with three layouts
// in its kxkbrc, the program from the build tree started in that session,
// layouts switched by another client over org.kde.keyboard, and Meta+Space
// typed on KWin through its fake-input protocol.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "platform/kde/KdeGlobalShortcuts.h"
#include "platform/kde/KdeKeyboardLayouts.h"
#include "tests/kde/FakeKeyboard.h"
#include "tests/kde/SessionBus.h"
#include "tests/kde/StandIns.h"
#include "tests/support/Background.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";
constexpr const char* kFlagDE = "\U0001F1E9\U0001F1EA";
constexpr const char* kFlagUA = "\U0001F1FA\U0001F1E6";
constexpr const char* kGdbus = "/usr/bin/gdbus";

// The tray's watcher, which Plasma's shell would run beside KWin: it takes
// the items' registrations and says a host shows them, so the toolkit puts
// the indicator on the bus as a StatusNotifierItem with its menu.
class WatcherStandIn final : public StandIn {
 public:
  static constexpr const char* kService = "org.kde.StatusNotifierWatcher";

  explicit WatcherStandIn(QDBusConnection bus)
      : StandIn(std::move(bus), kService, QStringLiteral("/StatusNotifierWatcher")) {}
  ~WatcherStandIn() override { stop(); }

  // The services that registered an item.
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

  // A proxy of the toolkit reads the properties only after it learnt them here.
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" "
        "direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "</interface>");
  }

  bool handleMessage(const QDBusMessage& call, const QDBusConnection& connection) override {
    std::lock_guard lock(mutex_);
    QDBusMessage reply;
    if (call.member() == QLatin1String("RegisterStatusNotifierItem") &&
        call.signature() == QLatin1String("s")) {
      items_.push_back(call.arguments().at(0).toString().toStdString());
      reply = call.createReply();
    } else if (call.member() == QLatin1String("Get") && call.arguments().size() == 2) {
      QString name = call.arguments().at(1).toString();
      QVariant value;
      if (name == QLatin1String("IsStatusNotifierHostRegistered")) {
        value = true;
      } else if (name == QLatin1String("ProtocolVersion")) {
        value = 0;
      } else if (name == QLatin1String("RegisteredStatusNotifierItems")) {
        QStringList names;
        for (const std::string& item : items_) {
          names << QString::fromStdString(item);
        }
        value = names;
      } else {
        return false;
      }
      reply = call.createReply(QVariant::fromValue(QDBusVariant(value)));
    } else {
      return false;
    }
    connection.send(reply);
    return true;
  }

 private:
  std::vector<std::string> items_;
};

class KdeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KWinSession::installed()) {
      GTEST_SKIP() << "kwin_wayland is not installed (scripts/install-deps.sh installs it)";
    }
    ASSERT_TRUE(bus_.running());
    kwin_ = std::make_unique<KWinSession>(bus_, "us,ru,de", ",,");
    client_ = bus_.connect();
    ASSERT_TRUE(waitUntil(
        [this] {
          return PrivateSessionBus::hasOwner(client_, platform::kde::kKeyboardService) &&
                 PrivateSessionBus::hasOwner(client_, platform::kde::kGlobalAccelService);
        },
        std::chrono::seconds(30)))
        << "KWin did not publish org.kde.keyboard and org.kde.kglobalaccel";
  }

  std::map<std::string, std::string> environment() const {
    return {
        {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
        {"WAYLAND_DISPLAY", kwin_->waylandSocket()},
        {"XDG_RUNTIME_DIR", kwin_->runtimeDirectory().string()},
        {"XDG_CONFIG_HOME", kwin_->configHome().string()},
        {"XDG_CURRENT_DESKTOP", "KDE"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"HOME", home_.path().string()},
        {"DISPLAY", kUnset},
        {"SWAYSOCK", kUnset},
        {"QT_QPA_PLATFORM", kUnset},
    };
  }

  std::unique_ptr<Background> startIndicator() {
    auto indicator = std::make_unique<Background>(
        std::vector<std::string>{(kBundle / "Contents/MacOS/Vexilo").string()}, environment(),
        home_.path() / "vexilo.out");
    EXPECT_TRUE(waitForLog(home_.path(), "started pid=")) << log() << output();
    return indicator;
  }

  std::string log() const { return readLog(home_.path()); }
  std::string output() const { return readFile(home_.path() / "vexilo.out"); }

  // Another client of the session selects a layout, as Plasma's own applet does.
  bool selectLayout(unsigned index) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        platform::kde::kKeyboardService, platform::kde::kKeyboardPath,
        platform::kde::kKeyboardInterface, QStringLiteral("setLayout"));
    call << index;
    QDBusMessage reply = client_.call(call);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().at(0).toBool();
  }

  ProcessResult gdbus(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), kGdbus);
    return runProcess(arguments, {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
  }

  PrivateSessionBus bus_;
  std::unique_ptr<KWinSession> kwin_;
  QDBusConnection client_{QString()};
  TempDir home_;
};

TEST_F(KdeEndToEnd, TheFlagFollowsKWinsLayoutsAndTheHotKeySwitches) {
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagUS + " source=xkb:us"))
      << log() << output();
  EXPECT_NE(log().find("current=xkb:us event-driven=1"), std::string::npos) << log();

  // A switch made by another client of KWin's service.
  ASSERT_TRUE(selectLayout(1));
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  ASSERT_TRUE(selectLayout(0));
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagUS + " source=xkb:us", 2))
      << log();

  // KDE's shortcut service gives the program Meta+Space.
  ASSERT_TRUE(waitForLog(home_.path(), "hotkey Command+Space registered")) << log() << output();
  EXPECT_EQ(log().find("unavailable"), std::string::npos) << log();

  // Two taps of Space with Meta held: two layouts forward, in one switch.
  FakeKeyboard keyboard(kwin_->waylandSocket());
  ASSERT_TRUE(keyboard.ready()) << "KWin offers no fake keyboard";
  for (auto [code, pressed] : {std::pair{FakeKeyboard::kLeftMeta, true},
                               {FakeKeyboard::kSpace, true},
                               {FakeKeyboard::kSpace, false},
                               {FakeKeyboard::kSpace, true},
                               {FakeKeyboard::kSpace, false},
                               {FakeKeyboard::kLeftMeta, false}}) {
    ASSERT_TRUE(keyboard.key(code, pressed));
  }
  ASSERT_TRUE(waitForLog(home_.path(), "hotkey switch from=xkb:us to=xkb:de status=0")) << log();
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagDE + " source=xkb:de")) << log();
  EXPECT_EQ(count(log(), "hotkey switch "), 1u) << log();
  // Not through Russian on the way: its flag shows only for the other client's switch.
  EXPECT_EQ(count(log(), std::string("flag ") + kFlagRU + " source=xkb:ru"), 1u) << log();
}

TEST_F(KdeEndToEnd, AFlagChosenThroughTheExportedMenuShowsAtOnce) {
  if (!fs::exists(kGdbus)) {
    GTEST_SKIP() << "gdbus is missing (scripts/install-deps.sh installs it)";
  }
  WatcherStandIn watcher(bus_.connect());
  ASSERT_TRUE(watcher.start());
  auto indicator = startIndicator();
  ASSERT_TRUE(selectLayout(1));
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagRU + " source=xkb:ru")) << log();
  ASSERT_TRUE(waitUntil([&] { return !watcher.items().empty(); }, std::chrono::seconds(20)))
      << "no item registered: " << log() << output();
  std::string service = watcher.items().front();
  // The item's menu, as a host finds it.
  ProcessResult menuPath = gdbus(
      {"call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem", "--method",
       "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
  std::smatch path;
  ASSERT_TRUE(std::regex_search(menuPath.out, path, std::regex("objectpath '([^']+)'")))
      << menuPath.out << menuPath.err;
  auto menu = [&](std::vector<std::string> call) {
    std::vector<std::string> argv{"call",          "--session", "--dest",  service,
                                  "--object-path", path[1],     "--method"};
    argv.insert(argv.end(), call.begin(), call.end());
    return gdbus(argv);
  };
  menu({"com.canonical.dbusmenu.AboutToShow", "0"});
  ProcessResult got = menu({"com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
  ASSERT_EQ(got.status, 0) << got.err;
  // Here the shortcut is ours, so the menu names no desktop shortcut.
  EXPECT_EQ(got.out.find("недоступно в этом сеансе"), std::string::npos) << got.out;
  std::smatch ukraine;
  ASSERT_TRUE(std::regex_search(got.out, ukraine, std::regex("\\((\\d+), \\{[^}]*Украина")))
      << got.out;
  ProcessResult clicked =
      menu({"com.canonical.dbusmenu.Event", ukraine[1], "clicked", "<int32 0>", "0"});
  ASSERT_EQ(clicked.status, 0) << clicked.err;
  ASSERT_TRUE(waitForLog(home_.path(), "flag country UA source=xkb:ru")) << log();
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagUA + " source=xkb:ru")) << log();
  // A host draws the item where it likes and tells nobody: nothing to repair.
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT launch frame=unavailable")) << log();
  EXPECT_EQ(log().find("PROBLEM="), std::string::npos) << log();
}

// Plasma's tray host (the StatusNotifierWatcher, a kded module of
// plasma-workspace) is no part of KWin: in KWin alone nobody shows the item,
// so there is no exported menu to reach, and the indicator does what it does
// with no tray at all: two repairs, then its taskbar window.
TEST_F(KdeEndToEnd, WithKWinAloneNobodyShowsTheItemAndTheTaskbarWindowTakesOver) {
  ASSERT_FALSE(PrivateSessionBus::hasOwner(client_, "org.kde.StatusNotifierWatcher"));
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(home_.path(), "FALLBACK visibility reason=нулевой размер кадра")) << log();
  EXPECT_NE(log().find("PLACEMENT after-repair-2 PROBLEM=нулевой размер кадра"), std::string::npos)
      << log();
  // The indicator goes on: the layouts are still followed.
  ASSERT_TRUE(selectLayout(2));
  ASSERT_TRUE(waitForLog(home_.path(), std::string("flag ") + kFlagDE + " source=xkb:de")) << log();
  EXPECT_TRUE(indicator->running());
}

}  // namespace
}  // namespace vexilo::test
