// GNOME Shell as the GNOME desktop's tests find it: the shell comes up on
// both backends, GNOME's own Super+Space moves through the input sources and
// records each switch in mru-sources the way the indicator reads them, and
// the tray's watcher is there exactly when the AppIndicator extension is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/gnome/GnomeShellSession.h"
#include "tests/support/Background.h"

namespace vexilo::test {
namespace {

using Backend = GnomeShellSession::Backend;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::chrono::seconds kSwitchLimit{30};

std::string backendName(Backend backend) {
  return backend == Backend::wayland ? "Wayland" : "X11";
}

}  // namespace

// The backend by name where a case is listed.
inline void PrintTo(Backend backend, std::ostream* out) {
  *out << backendName(backend);
}

namespace {

std::string missingText(Backend backend, bool appIndicator) {
  std::string text;
  for (const std::string& path : GnomeShellSession::missing(backend, appIndicator)) {
    text += " " + path;
  }
  return text;
}

class GnomeShellSwitching : public ::testing::TestWithParam<Backend> {};

TEST_P(GnomeShellSwitching, SuperSpaceGoesThroughTheSourcesInTheOrderLastUsed) {
  if (std::string missing = missingText(GetParam(), false); !missing.empty()) {
    GTEST_SKIP() << "not installed:" << missing << " (scripts/install-deps.sh test installs them)";
  }
  GnomeShellSession session(
      {.backend = GetParam(), .inputSources = {"xkb:us", "xkb:ru", "xkb:de"}});
  ASSERT_TRUE(session.ready()) << session.failure() << "\n" << session.log();
  // No switch of the user's yet: GNOME has nothing in the list.
  EXPECT_THAT(session.inputSources("mru-sources"), IsEmpty());

  auto mruIs = [&](const std::vector<std::string>& expected) {
    return waitUntil([&] { return session.inputSources("mru-sources") == expected; }, kSwitchLimit);
  };
  ASSERT_TRUE(session.pressSuperSpace()) << session.failure();
  ASSERT_TRUE(mruIs({"xkb:ru", "xkb:us", "xkb:de"}))
      << session.setting(GnomeShellSession::kInputSourcesSchema, "mru-sources");

  // Backwards: the source used longest ago.
  ASSERT_TRUE(session.pressShiftSuperSpace()) << session.failure();
  ASSERT_TRUE(mruIs({"xkb:de", "xkb:ru", "xkb:us"}))
      << session.setting(GnomeShellSession::kInputSourcesSchema, "mru-sources");

  // One tap goes back to the source used last.
  ASSERT_TRUE(session.pressSuperSpace()) << session.failure();
  ASSERT_TRUE(mruIs({"xkb:ru", "xkb:de", "xkb:us"}))
      << session.setting(GnomeShellSession::kInputSourcesSchema, "mru-sources");
  // The configured order stays as it was.
  EXPECT_THAT(session.inputSources("sources"), ElementsAre("xkb:us", "xkb:ru", "xkb:de"));
}

INSTANTIATE_TEST_SUITE_P(Backends, GnomeShellSwitching,
                         ::testing::Values(Backend::wayland, Backend::x11),
                         [](const auto& info) { return backendName(info.param); });

struct TrayCase {
  const char* name;
  Backend backend;
  bool appIndicator;
};

const TrayCase kTrayCases[] = {
    {"WaylandWithAppIndicator", Backend::wayland, true},
    {"WaylandWithoutAppIndicator", Backend::wayland, false},
    {"X11WithAppIndicator", Backend::x11, true},
    {"X11WithoutAppIndicator", Backend::x11, false},
};

void PrintTo(const TrayCase& tray, std::ostream* out) {
  *out << tray.name;
}

class GnomeShellTray : public ::testing::TestWithParam<TrayCase> {};

TEST_P(GnomeShellTray, TheWatcherIsOnTheBusExactlyWithTheExtension) {
  const TrayCase& tray = GetParam();
  if (std::string missing = missingText(tray.backend, tray.appIndicator); !missing.empty()) {
    GTEST_SKIP() << "not installed:" << missing << " (scripts/install-deps.sh test installs them)";
  }
  GnomeShellSession session({.backend = tray.backend, .appIndicator = tray.appIndicator});
  ASSERT_TRUE(session.ready()) << session.failure() << "\n" << session.log();
  if (!tray.appIndicator) {
    // The shell is up with its extensions enabled: nothing else would take the name.
    EXPECT_FALSE(session.hasOwner(GnomeShellSession::kWatcherService));
    EXPECT_EQ(session.statusNotifierItems(), std::nullopt);
    return;
  }
  ASSERT_TRUE(session.waitForStatusNotifierWatcher()) << session.log();
  std::optional<std::vector<std::string>> items = session.statusNotifierItems();
  ASSERT_TRUE(items.has_value()) << session.failure();
  EXPECT_THAT(*items, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Extensions, GnomeShellTray, ::testing::ValuesIn(kTrayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexilo::test
