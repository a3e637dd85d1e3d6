// The indicator in a real sway session: headless sway with swaybar as the
// tray host on the session's own bus, a keyboard joined through the
// virtual-keyboard protocol, layouts configured and switched with swaymsg,
// and a flag chosen through the menu that the tray item exports over D-Bus
// (a headless bar cannot be clicked). The program runs as the session's
// user: sway's socket is that user's alone.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/UserDefaults.h"
#include "tests/support/Background.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/Process.h"
#include "tests/wayland/SwaySession.h"
#include "tests/wayland/SwayTestWindows.h"
#include "vexilo/BuildSettings.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
constexpr const char* kVirtualKeyboard = VEXILO_VIRTUAL_KEYBOARD;
constexpr const char* kTestWindow = VEXILO_TEST_WINDOW;
constexpr const char* kGdbus = "/usr/bin/gdbus";
constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";
constexpr const char* kFlagDE = "\U0001F1E9\U0001F1EA";
constexpr const char* kFlagUA = "\U0001F1FA\U0001F1E6";

std::string program() {
  return (kBundle / "Contents/MacOS/Vexilo").string();
}
// The bundle where the session's user can run it.
std::string program(const SwaySession& session) {
  return session.reachable(kBundle) + "/Contents/MacOS/Vexilo";
}

class SwayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SwaySession::installed() || !fs::exists(kGdbus)) {
      GTEST_SKIP() << "sway, dbus-daemon or gdbus is missing (scripts/install-deps.sh installs "
                      "them)";
    }
    session_ = std::make_unique<SwaySession>("us,ru", kVirtualKeyboard);
    ASSERT_TRUE(session_->ready()) << session_->log();
  }

  std::string log() const { return readLog(session_->home()); }

  std::unique_ptr<Background> startIndicator() {
    auto indicator =
        std::make_unique<Background>(session_->asUser({program(*session_)}),
                                     session_->environment(), session_->directory() / "vexilo.out");
    EXPECT_TRUE(waitForLog(session_->home(), "started pid=")) << log() << output();
    return indicator;
  }
  std::string output() const { return readFile(session_->directory() / "vexilo.out"); }

  // Also sets each key of `switchedOn`, as a user who turned it on has it.
  void rememberTheWelcomeSeen(const std::vector<std::string>& switchedOn = {}) {
    const fs::path file = platform::UserDefaults::fileForDomain(session_->home().string(),
                                                                build::applicationBundleID);
    ASSERT_TRUE(platform::UserDefaults(file).set("FirstRunShown", true));
    for (const std::string& key : switchedOn) {
      ASSERT_TRUE(platform::UserDefaults(file).set(key, true));
    }
    // The session's user writes there too.
    for (fs::path p = file; p != session_->home(); p = p.parent_path()) {
      ASSERT_EQ(::chown(p.c_str(), session_->uid(), session_->gid()), 0) << p;
    }
  }

  ProcessResult gdbus(std::vector<std::string> arguments) const {
    std::vector<std::string> argv{kGdbus};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(session_->asUser(argv), session_->environment());
  }

  // The items that swaybar's watcher knows: "service/path" each.
  std::string registeredItems() const {
    return gdbus({"call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                  "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
        .out;
  }

  // The exported menu of the tray item that swaybar's watcher registered.
  struct ExportedMenu {
    std::string service;
    std::string itemPath;
    std::string menuPath;
  };
  std::optional<ExportedMenu> exportedMenu() const {
    std::string items;
    if (!waitUntil(
            [&] {
              items = registeredItems();
              return items.find('/') != std::string::npos;
            },
            std::chrono::seconds(20))) {
      ADD_FAILURE() << "swaybar registered no tray item: " << items << session_->log() << output();
      return std::nullopt;
    }
    std::smatch item;
    if (!std::regex_search(items, item, std::regex("'([^'/]+)(/[^']*)'"))) {
      ADD_FAILURE() << items;
      return std::nullopt;
    }
    std::string menuPath =
        gdbus({"call", "--session", "--dest", item[1], "--object-path", item[2], "--method",
               "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"})
            .out;
    std::smatch path;
    if (!std::regex_search(menuPath, path, std::regex("objectpath '([^']+)'"))) {
      ADD_FAILURE() << menuPath;
      return std::nullopt;
    }
    return ExportedMenu{item[1], item[2], path[1]};
  }
  // `call` (a method and its arguments) on the menu, through gdbus.
  ProcessResult menuCall(const ExportedMenu& menu, std::vector<std::string> call) const {
    std::vector<std::string> argv{"call",          "--session",   "--dest",  menu.service,
                                  "--object-path", menu.menuPath, "--method"};
    argv.insert(argv.end(), call.begin(), call.end());
    return gdbus(argv);
  }
  // The menu as a host reads it before showing it.
  std::string menuLayout(const ExportedMenu& menu) const {
    menuCall(menu, {"com.canonical.dbusmenu.AboutToShow", "0"});
    ProcessResult got = menuCall(menu, {"com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
    EXPECT_EQ(got.status, 0) << got.err;
    return got.out;
  }

  std::unique_ptr<SwaySession> session_;
};

TEST_F(SwayEndToEnd, TheFlagFollowsTheCompositorsLayoutsAndAChoiceFromTheMenu) {
  // A user who has seen the welcome: an open window of the program would
  // take the menu as a popup of its own.
  rememberTheWelcomeSeen();
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(session_->home(), std::string("flag ") + kFlagUS + " source=xkb:us"))
      << log();
  EXPECT_NE(log().find("current=xkb:us event-driven=1"), std::string::npos) << log();
  // No global shortcut on sway: said in the log, the menu's line is the notice's text.
  EXPECT_NE(log().find("hotkey Command+Space unavailable status=-9880 switching=desktop-shortcut"),
            std::string::npos)
      << log();

  // A switch made outside the program.
  ASSERT_EQ(session_->msg({"input", "type:keyboard", "xkb_switch_layout", "1"}).status, 0);
  ASSERT_TRUE(waitForLog(session_->home(), std::string("flag ") + kFlagRU + " source=xkb:ru"))
      << log();
  EXPECT_NE(log().find("notify selected-input-source-changed received"), std::string::npos);

  // New layouts, then the third one.
  ASSERT_EQ(session_->msg({"input type:keyboard xkb_layout \"us,ru,de\""}).status, 0);
  ASSERT_EQ(session_->msg({"input", "type:keyboard", "xkb_switch_layout", "2"}).status, 0);
  ASSERT_TRUE(waitForLog(session_->home(), std::string("flag ") + kFlagDE + " source=xkb:de"))
      << log();

  // Back to Russian, and Ukraine's flag chosen for it through the exported menu.
  ASSERT_EQ(session_->msg({"input", "type:keyboard", "xkb_switch_layout", "1"}).status, 0);
  ASSERT_TRUE(waitForLog(session_->home(), std::string("flag ") + kFlagRU + " source=xkb:ru", 2))
      << log();
  std::optional<ExportedMenu> menu = exportedMenu();
  ASSERT_TRUE(menu);
  std::string layout = menuLayout(*menu);
  EXPECT_NE(layout.find("Super+Space недоступно в этом сеансе"), std::string::npos) << layout;
  std::smatch ukraine;
  ASSERT_TRUE(std::regex_search(layout, ukraine, std::regex("\\((\\d+), \\{[^}]*Украина")))
      << layout;
  ProcessResult clicked =
      menuCall(*menu, {"com.canonical.dbusmenu.Event", ukraine[1], "clicked", "<int32 0>", "0"});
  ASSERT_EQ(clicked.status, 0) << clicked.err;
  ASSERT_TRUE(waitForLog(session_->home(), "flag country UA source=xkb:ru")) << log();
  ASSERT_TRUE(waitForLog(session_->home(), std::string("flag ") + kFlagUA + " source=xkb:ru"))
      << log();

  // The choice is stored under the same key as on X11.
  platform::UserDefaults defaults(
      platform::UserDefaults::fileForDomain(session_->home().string(), build::applicationBundleID));
  auto stored = defaults.object("FlagCountryByInputSource");
  ASSERT_TRUE(stored && stored->dictionary());
  auto choice = stored->dictionary()->find("xkb:ru");
  ASSERT_NE(choice, stored->dictionary()->end());
  ASSERT_TRUE(choice->second.string());
  EXPECT_EQ(*choice->second.string(), "UA");

  // swaybar 1.7 cannot show an exported menu: a right click asks the item
  // for a context menu, and the menu opens as a window of its own: floating
  // at its own size, in the corner of the workspace beside the bar's tray.
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  auto boxOf = [](const nlohmann::json& node) {
    const auto& r = node.at("rect");
    return Box{r.at("x").get<int>(), r.at("y").get<int>(), r.at("width").get<int>(),
               r.at("height").get<int>()};
  };
  struct MenuWindow {
    std::string type;
    Box window;
    Box workspace;
  };
  auto menuWindow = [&]() -> std::optional<MenuWindow> {
    const nlohmann::json tree =
        nlohmann::json::parse(session_->msg({"-t", "get_tree"}).out, nullptr, false);
    std::optional<MenuWindow> found;
    std::function<void(const nlohmann::json&, const nlohmann::json*)> walk =
        [&](const nlohmann::json& node, const nlohmann::json* workspace) {
          if (!node.is_object()) {
            return;
          }
          if (node.value("type", "") == "workspace") {
            workspace = &node;
          }
          if (node.value("name", "") == "Vexilo" && workspace != nullptr) {
            found = MenuWindow{node.value("type", ""), boxOf(node), boxOf(*workspace)};
          }
          for (const char* children : {"nodes", "floating_nodes"}) {
            if (node.contains(children)) {
              for (const auto& child : node.at(children)) {
                walk(child, workspace);
              }
            }
          }
        };
    walk(tree, nullptr);
    return found;
  };
  ASSERT_FALSE(menuWindow());
  ProcessResult context =
      gdbus({"call", "--session", "--dest", menu->service, "--object-path", menu->itemPath,
             "--method", "org.kde.StatusNotifierItem.ContextMenu", "10", "10"});
  ASSERT_EQ(context.status, 0) << context.err;
  std::optional<MenuWindow> shown;
  const bool placed = waitUntil(
      [&] {
        shown = menuWindow();
        return shown && shown->type == "floating_con" &&
               shown->window.x + shown->window.width == shown->workspace.x + shown->workspace.width;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(shown.has_value()) << session_->msg({"-t", "get_tree"}).out;
  EXPECT_TRUE(placed) << shown->type << " " << shown->window.x << "," << shown->window.y << " "
                      << shown->window.width << "x" << shown->window.height << " in "
                      << shown->workspace.x << "," << shown->workspace.y << " "
                      << shown->workspace.width << "x" << shown->workspace.height;
  // Its own size, not the workspace's, against the bar's edge.
  EXPECT_LT(shown->window.width, shown->workspace.width);
  EXPECT_LT(shown->window.height, shown->workspace.height / 2);
  const bool againstTop = shown->window.y == shown->workspace.y;
  const bool againstBottom =
      shown->window.y + shown->window.height == shown->workspace.y + shown->workspace.height;
  EXPECT_TRUE(againstTop || againstBottom) << shown->window.y;
}

// ---- a layout per window ------------------------------------------------------

std::string restored(std::uint64_t window, const char* source) {
  return "layout restored window=" + std::to_string(window) + " source=" + source;
}
std::string flagLine(const char* flag, const char* source) {
  return std::string("flag ") + flag + " source=" + source;
}

// Two windows, each a client of its own; the focus moved as the user's
// commands move it, the layouts switched outside the program. The notice
// that Super+Space is sway's own opens at the start, a window of the
// program's that takes the focus for a while.
TEST_F(SwayEndToEnd, EachWindowKeepsItsLayoutOnceTheMenuTurnsItOn) {
  rememberTheWelcomeSeen();
  ASSERT_EQ(session_->msg({"input type:keyboard xkb_layout \"us,ru,de\""}).status, 0);
  std::optional<TestWindow> a = openWindow(*session_, kTestWindow, "A");
  ASSERT_TRUE(a) << session_->log();
  std::optional<TestWindow> b = openWindow(*session_, kTestWindow, "B");
  ASSERT_TRUE(b) << session_->log();
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(session_->home(), flagLine(kFlagUS, "xkb:us"))) << log();
  std::optional<std::uint64_t> notice;
  ASSERT_TRUE(waitUntil(
      [&] {
        notice = nodeInTree(*session_, [&](const nlohmann::json& node) {
          return node.value("pid", nlohmann::json()) == indicator->pid();
        });
        return notice.has_value();
      },
      std::chrono::seconds(20)))
      << log();

  // sway tells which window has the focus: the switch is there to turn on.
  std::optional<ExportedMenu> menu = exportedMenu();
  ASSERT_TRUE(menu);
  std::string layout = menuLayout(*menu);
  std::smatch item;
  ASSERT_TRUE(std::regex_search(
      layout, item, std::regex("\\((\\d+), \\{([^}]*'Раскладка для каждого окна'[^}]*)\\}")))
      << layout;
  const std::string properties = item[2];
  EXPECT_NE(properties.find("'enabled': <true>"), std::string::npos) << properties;
  EXPECT_NE(properties.find("'toggle-type': <'checkmark'>"), std::string::npos) << properties;
  EXPECT_NE(properties.find("'toggle-state': <0>"), std::string::npos) << properties;
  ProcessResult clicked =
      menuCall(*menu, {"com.canonical.dbusmenu.Event", item[1], "clicked", "<int32 0>", "0"});
  ASSERT_EQ(clicked.status, 0) << clicked.err;
  ASSERT_TRUE(waitForLog(session_->home(), "layout per window on")) << log();
  EXPECT_TRUE(platform::UserDefaults(platform::UserDefaults::fileForDomain(
                                         session_->home().string(), build::applicationBundleID))
                  .boolean("VXLayoutPerWindow"));

  // Each step waits for one more of its log line than there was before it.
  auto once = [&](const std::string& line, const std::function<bool()>& step) {
    const std::size_t before = count(log(), line);
    return step() && waitForLog(session_->home(), line, before + 1);
  };
  auto switchTo = [&](int index, const char* flag, const char* source) {
    return once(flagLine(flag, source), [&] {
      return session_->msg({"input", "type:keyboard", "xkb_switch_layout", std::to_string(index)})
                 .status == 0;
    });
  };
  // The window gets the focus, and its layout back with the flag.
  auto focusBack = [&](std::uint64_t window, const char* flag, const char* source) {
    return once(flagLine(flag, source), [&] {
      return once(restored(window, source), [&] { return focusWindow(*session_, window); });
    });
  };

  // Russian in A; B, new, starts on the first layout.
  ASSERT_TRUE(focusWindow(*session_, a->id));
  ASSERT_TRUE(switchTo(1, kFlagRU, "xkb:ru")) << log();
  ASSERT_TRUE(focusBack(b->id, kFlagUS, "xkb:us")) << log();
  // German in B; each window gets its own back.
  ASSERT_TRUE(switchTo(2, kFlagDE, "xkb:de")) << log();
  ASSERT_TRUE(focusBack(a->id, kFlagRU, "xkb:ru")) << log();
  ASSERT_TRUE(focusBack(b->id, kFlagDE, "xkb:de")) << log();
  ASSERT_TRUE(focusBack(a->id, kFlagRU, "xkb:ru")) << log();

  // The notice in front: it keeps no layout of its own, and a switch made
  // while it is there is A's, the window the user came from.
  ASSERT_TRUE(focusWindow(*session_, *notice));
  ASSERT_TRUE(switchTo(0, kFlagUS, "xkb:us")) << log();
  ASSERT_EQ(session_->msg({"[con_id=" + std::to_string(*notice) + "]", "kill"}).status, 0);
  ASSERT_TRUE(focusBack(b->id, kFlagDE, "xkb:de")) << log();
  ASSERT_TRUE(focusBack(a->id, kFlagUS, "xkb:us")) << log();
  EXPECT_EQ(log().find("layout restored window=" + std::to_string(*notice)), std::string::npos)
      << log();

  // B's client ends with B focused: sway gives the focus to A, which gets
  // its layout back.
  ASSERT_TRUE(focusBack(b->id, kFlagDE, "xkb:de")) << log();
  ASSERT_TRUE(once(restored(a->id, "xkb:us"), [&] { return b->client->stop(), true; })) << log();
  ASSERT_TRUE(waitForLog(session_->home(), flagLine(kFlagUS, "xkb:us"), 5)) << log();
  EXPECT_TRUE(indicator->running());
}

// On an empty workspace no window has the keyboard: a switch made there is
// no window's, and the window left keeps its own. The switch on from an
// earlier run.
TEST_F(SwayEndToEnd, ASwitchOnAnEmptyWorkspaceBelongsToNoWindow) {
  rememberTheWelcomeSeen({"VXLayoutPerWindow", "DesktopShortcutNoticeShown"});
  std::optional<TestWindow> a = openWindow(*session_, kTestWindow, "A");
  ASSERT_TRUE(a) << session_->log();
  auto indicator = startIndicator();
  ASSERT_TRUE(waitForLog(session_->home(), flagLine(kFlagUS, "xkb:us"))) << log();
  ASSERT_EQ(session_->msg({"input", "type:keyboard", "xkb_switch_layout", "1"}).status, 0);
  ASSERT_TRUE(waitForLog(session_->home(), flagLine(kFlagRU, "xkb:ru"))) << log();

  ASSERT_EQ(session_->msg({"workspace", "2"}).status, 0);
  ASSERT_EQ(session_->msg({"input", "type:keyboard", "xkb_switch_layout", "0"}).status, 0);
  ASSERT_TRUE(waitForLog(session_->home(), flagLine(kFlagUS, "xkb:us"), 2)) << log();
  ASSERT_EQ(session_->msg({"workspace", "1"}).status, 0);
  ASSERT_TRUE(waitForLog(session_->home(), restored(a->id, "xkb:ru"))) << log();
  ASSERT_TRUE(waitForLog(session_->home(), flagLine(kFlagRU, "xkb:ru"), 2)) << log();
}

TEST_F(SwayEndToEnd, ASecondStartLeavesTheFirstRunning) {
  auto first = startIndicator();
  ASSERT_TRUE(waitForLog(session_->home(), "hotkey Command+Space unavailable")) << log();
  ProcessResult second =
      runProcess(session_->asUser({program(*session_)}), session_->environment());
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(log().find("instance guard: pid="), std::string::npos) << log();
  EXPECT_NE(log().find("already running pid=" + std::to_string(first->pid())), std::string::npos)
      << "the first instance's pid is setpriv's, which execs the program: " << log();
  EXPECT_TRUE(first->running());
}

// The doctor in the same session sees the running indicator by its place
// in the runtime directory, and the screens the compositor announces (the
// headless output, 1280x720).
TEST_F(SwayEndToEnd, TheDoctorSeesTheRunningIndicatorAndTheCompositorsScreen) {
  ProcessResult before = runProcess(session_->asUser({program(*session_), "--doctor"}),
                                    session_->environment());
  ASSERT_EQ(before.status, 0) << before.err;
  EXPECT_NE(before.out.find("\nrunning: no\n"), std::string::npos) << before.out;

  auto indicator = startIndicator();
  ProcessResult report = runProcess(session_->asUser({program(*session_), "--doctor"}),
                                    session_->environment());
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("\nrunning: yes\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\nscreens: 1\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("1280"), std::string::npos) << report.out;
  EXPECT_TRUE(indicator->running());
}

// ---- sessions that give no layouts -------------------------------------------

TEST(WaylandSessionProgramTest, AnOtherWaylandSessionIsNamedAndRefused) {
  ProcessResult result = runProcess({program()}, {{"WAYLAND_DISPLAY", "wayland-9"},
                                                  {"XDG_SESSION_TYPE", "wayland"},
                                                  {"XDG_CURRENT_DESKTOP", "Hyprland"},
                                                  {"SWAYSOCK", kUnset},
                                                  {"DISPLAY", ":0"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Vexilo: session=wayland desktop=Hyprland is not supported: this compositor gives "
            "programs no keyboard layouts; supported: X11 desktops, sway, KDE Plasma and GNOME "
            "on Wayland\n");
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace vexilo::test
