// A program's menus as an accessibility client sees them (support/
// menu_watch.py over AT-SPI), and a menu driven as a user drives it with the
// keyboard: an entry is found by its name, each key goes out once the menu
// shows what the previous one did, and the entry acted on is the one
// highlighted.
//
// The program must run on the session bus of an AccessibleSession, with the
// variables it names: the bus starts the accessibility bus on demand.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Background.h"
#include "tests/support/LeakStacks.h"
#include "tests/support/SessionBus.h"
#include "tests/support/XInput.h"

namespace vexilo::test {

struct MenuEntry {
  std::string name;
  bool separator = false;
  bool enabled = false;
  bool checked = false;
  bool focused = false;
};

struct MenuView {
  std::string id;
  bool showing = false;
  std::vector<MenuEntry> entries;
  // When it last came on the screen, in the order of the watcher's lines.
  std::uint64_t shownAt = 0;

  const MenuEntry* entry(const std::string& name) const {
    for (const MenuEntry& e : entries) {
      if (!e.separator && e.name == name) {
        return &e;
      }
    }
    return nullptr;
  }
  std::optional<std::string> highlighted() const {
    for (const MenuEntry& e : entries) {
      if (e.focused) {
        return e.name;
      }
    }
    return std::nullopt;
  }
};

// A private session bus that may start the accessibility bus, and the
// watcher on it. Programs to watch take programEnvironment().
class AccessibleSession {
 public:
  static constexpr const char* kBusService = "/usr/share/dbus-1/services/org.a11y.Bus.service";
  // The system's Python: the AT-SPI bindings are Debian packages, which
  // another Python first on PATH would not see.
  static constexpr const char* kPython = "/usr/bin/python3";

  // `environment`: the session's DISPLAY, HOME and XDG folders.
  AccessibleSession(const std::filesystem::path& directory,
                    const std::map<std::string, std::string>& environment)
      : output_(directory / "menu-watch.out") {
    if (!std::filesystem::exists(kBusService)) {
      return;
    }
    bus_ = std::make_unique<SessionBus>(directory, std::vector<std::filesystem::path>{kBusService},
                                        environment);
    if (!bus_->running()) {
      return;
    }
    auto watcherEnvironment = environment;
    watcherEnvironment["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    watcher_ = std::make_unique<Background>(
        std::vector<std::string>{kPython, VEXILO_TEST_SOURCE_DIR "/tests/support/menu_watch.py"},
        watcherEnvironment, output_);
    ready_ = waitUntil([&] { return readFile(output_).find("\"ready\"") != std::string::npos; },
                       std::chrono::seconds(30));
  }

  bool ready() const { return ready_; }
  // What the watcher printed: the reason when ready() is false.
  std::string output() const { return readFile(output_); }

  // The session bus, and the toolkit told to serve its accessibility
  // interface whether or not a screen reader has asked for it.
  std::map<std::string, std::string> programEnvironment() const {
    std::map<std::string, std::string> environment{
        {"DBUS_SESSION_BUS_ADDRESS", bus_ ? bus_->address() : std::string(kUnset)},
        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}};
    // The toolkit's accessibility bridge keeps a copy of a key event until the
    // accessibility registry answers, and one still waiting at exit is
    // reported; only a whole stack reaches the frame its suppression names.
    useWholeLeakStacks(environment);
    return environment;
  }

  // Every menu seen so far, as last reported.
  const std::map<std::string, MenuView>& menus() {
    read();
    return menus_;
  }
  std::optional<MenuView> menu(const std::string& id) {
    read();
    auto found = menus_.find(id);
    if (found == menus_.end()) {
      return std::nullopt;
    }
    return found->second;
  }
  // The newest menu on the screen: the one the keyboard works in.
  std::optional<MenuView> current() {
    read();
    const MenuView* newest = nullptr;
    for (const auto& [id, view] : menus_) {
      if (view.showing && (newest == nullptr || view.shownAt > newest->shownAt)) {
        newest = &view;
      }
    }
    return newest ? std::optional<MenuView>(*newest) : std::nullopt;
  }

 private:
  void read() {
    std::ifstream in(output_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(consumed_));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) {
        break;  // a line still being written
      }
      consumed_ += line.size() + 1;
      auto report = nlohmann::json::parse(line, nullptr, false);
      if (!report.is_object() || !report.contains("menu")) {
        continue;
      }
      ++lines_;
      MenuView& view = menus_[report["menu"].get<std::string>()];
      view.id = report["menu"].get<std::string>();
      bool showing = report.value("showing", false);
      if (showing && !view.showing) {
        view.shownAt = lines_;
      }
      view.showing = showing;
      view.entries.clear();
      for (const auto& item : report["items"]) {
        view.entries.push_back({item.value("name", ""), item.value("separator", false),
                                item.value("enabled", false), item.value("checked", false),
                                item.value("focused", false)});
      }
    }
  }

  std::filesystem::path output_;
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<Background> watcher_;
  bool ready_ = false;
  std::size_t consumed_ = 0;
  std::uint64_t lines_ = 0;
  std::map<std::string, MenuView> menus_;
};

// Works the newest open menu with the keyboard, by the names of its entries.
class MenuDriver {
 public:
  static constexpr std::chrono::seconds kStep{15};

  MenuDriver(AccessibleSession& session, XInput& input) : session_(session), input_(input) {}

  // Waits until a menu with an entry of this name is on the screen.
  ::testing::AssertionResult waitForMenuWith(const std::string& name) {
    if (waitUntil(
            [&] {
              auto menu = session_.current();
              return menu && menu->entry(name) != nullptr;
            },
            kStep)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no open menu has \"" << name << "\"\n"
                                         << session_.output();
  }

  // Moves the highlight down to the entry, one key at a time, each once the
  // menu shows where the previous one put it.
  ::testing::AssertionResult highlight(const std::string& name) {
    auto menu = session_.current();
    if (!menu) {
      return ::testing::AssertionFailure() << "no menu is open";
    }
    const MenuEntry* target = menu->entry(name);
    if (target == nullptr || !target->enabled) {
      return ::testing::AssertionFailure() << "the open menu has no enabled \"" << name << "\"\n"
                                           << session_.output();
    }
    // Enough keys to go round the menu once.
    for (std::size_t step = 0; step <= menu->entries.size(); ++step) {
      auto view = session_.menu(menu->id);
      if (!view || !view->showing) {
        return ::testing::AssertionFailure() << "the menu closed before \"" << name << "\"";
      }
      std::optional<std::string> before = view->highlighted();
      if (before == name) {
        return ::testing::AssertionSuccess();
      }
      if (!input_.tap(XK_Down)) {
        return ::testing::AssertionFailure() << "the Down key could not be sent";
      }
      bool moved = waitUntil(
          [&] {
            auto now = session_.menu(menu->id);
            return now && now->highlighted() && now->highlighted() != before;
          },
          kStep);
      if (!moved) {
        return ::testing::AssertionFailure()
               << "the highlight did not move from \"" << before.value_or("") << "\"\n"
               << session_.output();
      }
    }
    return ::testing::AssertionFailure()
           << "went round the menu without reaching \"" << name << "\"";
  }

  // Highlights the entry and opens its submenu with the Right key; returns
  // once the submenu is on the screen with an entry highlighted.
  ::testing::AssertionResult openSubmenu(const std::string& name) {
    if (auto highlighted = highlight(name); !highlighted) {
      return highlighted;
    }
    std::string parent = session_.current()->id;
    if (!input_.tap(XK_Right)) {
      return ::testing::AssertionFailure() << "the Right key could not be sent";
    }
    if (waitUntil(
            [&] {
              auto menu = session_.current();
              return menu && menu->id != parent && menu->highlighted();
            },
            kStep)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the submenu of \"" << name << "\" did not open\n"
                                         << session_.output();
  }

  // Highlights the entry and chooses it with Return; returns once no menu
  // is on the screen.
  ::testing::AssertionResult choose(const std::string& name) {
    if (auto highlighted = highlight(name); !highlighted) {
      return highlighted;
    }
    return pressAndWaitForClose(XK_Return);
  }

  // Closes the menus with Escape, one level at a time.
  ::testing::AssertionResult closeAll() {
    while (auto menu = session_.current()) {
      std::string id = menu->id;
      if (!input_.tap(XK_Escape)) {
        return ::testing::AssertionFailure() << "the Escape key could not be sent";
      }
      if (!waitUntil(
              [&] {
                auto view = session_.menu(id);
                return !view || !view->showing;
              },
              kStep)) {
        return ::testing::AssertionFailure() << "Escape did not close the menu";
      }
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult pressAndWaitForClose(KeySym key) {
    if (!input_.tap(key)) {
      return ::testing::AssertionFailure() << "the key could not be sent";
    }
    if (waitUntil([&] { return !session_.current(); }, kStep)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the menu stayed open\n" << session_.output();
  }

 private:
  AccessibleSession& session_;
  XInput& input_;
};

}  // namespace vexilo::test
