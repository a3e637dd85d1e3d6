// GNOME's input sources as the indicator reads them: the identifiers that
// carry stored flag choices across sessions, the source in use as GNOME
// Shell picks it, and the change notifications of the real settings
// backend. The settings live in dconf on a private session bus with a
// private XDG_CONFIG_HOME; another process (the gsettings tool) writes them,
// as GNOME Shell does in a session.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flags/FlagCatalog.h"
#include "platform/gnome/GnomeInputSources.h"
#include "platform/layouts/XkbLayoutRegistry.h"
#include "tests/support/Process.h"
#include "tests/support/QtSpin.h"
#include "tests/support/SessionBus.h"
#include "tests/support/SourceNotifications.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;
using platform::InputSource;
using platform::gnome::GnomeInputSources;
using platform::gnome::GnomeSource;
using ::testing::ElementsAre;

constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kDconfService = "/usr/share/dbus-1/services/ca.desrt.dconf.service";

// ---- identifiers and the source in use ---------------------------------------

struct IdentifierCase {
  const char* name;
  std::vector<GnomeSource> sources;
  std::vector<std::string> identifiers;
};

class GnomeIdentifiers : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(GnomeIdentifiers, AreTheOnesOtherSessionsGiveTheSameLayouts) {
  EXPECT_EQ(platform::gnome::gnomeSourceIdentifiers(GetParam().sources), GetParam().identifiers);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, GnomeIdentifiers,
    ::testing::Values(
        IdentifierCase{"Layouts", {{"xkb", "us"}, {"xkb", "ru"}}, {"xkb:us", "xkb:ru"}},
        IdentifierCase{"Variants",
                       {{"xkb", "ru+phonetic"}, {"xkb", "us+dvorak"}},
                       {"xkb:ru(phonetic)", "xkb:us(dvorak)"}},
        IdentifierCase{"InputMethods",
                       {{"ibus", "anthy"}, {"ibus", "m17n:hi:itrans"}},
                       {"ibus:anthy", "ibus:m17n:hi:itrans"}},
        // Each entry keeps a choice of its own, as a repeated XKB group does.
        IdentifierCase{"Repeated",
                       {{"xkb", "us"}, {"xkb", "ru"}, {"xkb", "us"}},
                       {"xkb:us", "xkb:ru", "xkb:us#3"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CurrentCase {
  const char* name;
  std::vector<GnomeSource> sources;
  std::vector<GnomeSource> mru;
  std::optional<std::size_t> current;
};

class GnomeCurrentSource : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(GnomeCurrentSource, IsTheMostRecentlyUsedThatIsStillListed) {
  EXPECT_EQ(platform::gnome::currentGnomeSource(GetParam().sources, GetParam().mru),
            GetParam().current);
}

const std::vector<GnomeSource> kUsRuDe{{"xkb", "us"}, {"xkb", "ru"}, {"xkb", "de"}};

INSTANTIATE_TEST_SUITE_P(
    Sources, GnomeCurrentSource,
    ::testing::Values(
        CurrentCase{"MostRecentFirst", kUsRuDe, {{"xkb", "de"}, {"xkb", "us"}}, 2},
        // The user removed the layout last used: the one used before it.
        CurrentCase{"RemovedSourceSkipped", kUsRuDe, {{"xkb", "fr"}, {"xkb", "ru"}}, 1},
        // No switch recorded yet (a new account): GNOME starts on the first.
        CurrentCase{"NoSwitchYet", kUsRuDe, {}, 0},
        CurrentCase{"NothingRecentListed", kUsRuDe, {{"xkb", "fr"}}, 0},
        // The same code under another kind is another source.
        CurrentCase{"KindMatters", kUsRuDe, {{"ibus", "ru"}, {"xkb", "ru"}}, 1},
        CurrentCase{"NoSources", {}, {{"xkb", "us"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- input-method engines ------------------------------------------------------

TEST(IbusEngineNames, NameTheLanguageSoThatTheCatalogueFindsTheFlag) {
  auto names = platform::gnome::ibusEngineNames(fs::path(VEXILO_TEST_DATA_DIR) / "ibus-components");
  struct Row {
    const char* engine;
    std::optional<std::string> name;
    std::optional<std::string> language;
  };
  for (const Row& row : {
           Row{"anthy", "Anthy (Japanese)", "ja"},
           Row{"libpinyin", "Intelligent Pinyin (Chinese)", "zh"},
           // m17n's engines are not in files; their names carry the language.
           Row{"m17n:hi:itrans", "itrans (Hindi)", "hi"},
           // No language to tell: the keyboard symbol.
           Row{"symbols", "Symbols", std::nullopt},
           Row{"unknown-engine", std::nullopt, std::nullopt},
       }) {
    SCOPED_TRACE(row.engine);
    std::optional<std::string> name = names(row.engine);
    EXPECT_EQ(name, row.name);
    auto language = FlagCatalog::languageForSource(std::string("ibus:") + row.engine, name);
    EXPECT_EQ(language ? std::optional(language->code) : std::nullopt, row.language);
  }
}

// ---- the real settings backend ---------------------------------------------------

// One private dconf for the whole program: GIO picks its settings backend
// and session bus once per process.
class DconfEnvironment : public ::testing::Environment {
 public:
  static bool available() { return fs::exists(kGsettings) && fs::exists(kDconfService); }

  void SetUp() override {
    if (!available()) {
      return;
    }
    fs::path runtime = dir_.path() / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    environment_ = {
        {"HOME", dir_.path().string()},
        {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"GSETTINGS_BACKEND", "dconf"},
        // Layout names in English whatever the machine's language.
        {"LANG", "C.UTF-8"},
        {"LANGUAGE", kUnset},
        {"LC_ALL", kUnset},
        {"LC_MESSAGES", kUnset},
    };
    bus_ = std::make_unique<SessionBus>(dir_.path(), std::vector<fs::path>{kDconfService},
                                        environment_);
    environment_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    for (const auto& [name, value] : environment_) {
      if (value == kUnset) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    static int argc = 1;
    static char name[] = "gnome_settings_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }

  void TearDown() override {
    // GIO's shared session connection ends the process with SIGTERM when
    // its bus goes away; the bus here ends before the process does.
    if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_unref(connection);
    }
    app_.reset();
    // dconf-service was started by the bus and ends when it loses it.
    bus_.reset();
  }

  static const std::map<std::string, std::string>& environment() { return environment_; }
  static bool running() { return bus_ && bus_->running(); }

 private:
  TempDir dir_;
  static inline std::map<std::string, std::string> environment_;
  static inline std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<QCoreApplication> app_;
};

const auto* const kDconf = ::testing::AddGlobalTestEnvironment(new DconfEnvironment);

// Writes a key from another process, as GNOME Shell or the settings panel do.
void writeKey(const std::string& key, const std::string& value) {
  ProcessResult result = runProcess(
      {kGsettings, "set", platform::gnome::kInputSourcesSchema, key, value},
      DconfEnvironment::environment());
  ASSERT_EQ(result.status, 0) << result.err;
}

std::string readKey(const std::string& key) {
  return runProcess({kGsettings, "get", platform::gnome::kInputSourcesSchema, key},
                    DconfEnvironment::environment())
      .out;
}

std::vector<std::string> identifiers(const std::optional<std::vector<InputSource>>& sources) {
  std::vector<std::string> result;
  for (const InputSource& source : sources.value_or(std::vector<InputSource>{})) {
    result.push_back(source.identifier.value_or("-"));
  }
  return result;
}

class GnomeSettingsBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DconfEnvironment::available()) {
      GTEST_SKIP() << "gsettings or dconf is not installed (scripts/install-deps.sh installs them)";
    }
    ASSERT_TRUE(DconfEnvironment::running());
    writeKey("sources", "[('xkb', 'us'), ('xkb', 'ru+phonetic'), ('xkb', 'de')]");
    writeKey("mru-sources", "@a(ss) []");
    sources_ = GnomeInputSources::open(std::make_shared<platform::XkbLayoutRegistry>(), nullptr);
    ASSERT_NE(sources_, nullptr);
    observer_.observe(*sources_);
  }

  std::optional<std::string> current() {
    auto source = sources_->currentKeyboardInputSource();
    return source ? source->identifier : std::nullopt;
  }

  std::unique_ptr<GnomeInputSources> sources_;
  SourceNotifications observer_;
};

TEST_F(GnomeSettingsBackend, ListsTheSourcesWithTheRegistrysNamesAndStartsOnTheFirst) {
  auto list = sources_->enabledSelectableKeyboardSources();
  EXPECT_THAT(identifiers(list), ElementsAre("xkb:us", "xkb:ru(phonetic)", "xkb:de"));
  std::vector<std::string> names;
  for (const InputSource& source : list.value_or(std::vector<InputSource>{})) {
    names.push_back(source.localizedName.value_or("-"));
  }
  EXPECT_THAT(names, ElementsAre("English (US)", "Russian (phonetic)", "German"));
  EXPECT_EQ(current(), "xkb:us");
}

TEST_F(GnomeSettingsBackend, ASwitchRecordedByTheShellReachesTheObserversWithoutPolling) {
  writeKey("mru-sources", "[('xkb', 'de'), ('xkb', 'us')]");
  ASSERT_TRUE(spinUntil([&] { return observer_.selected > 0; }));
  EXPECT_EQ(current(), "xkb:de");
  EXPECT_EQ(observer_.enabled, 0);

  int selected = observer_.selected;
  writeKey("mru-sources", "[('xkb', 'ru+phonetic'), ('xkb', 'de'), ('xkb', 'us')]");
  ASSERT_TRUE(spinUntil([&] { return observer_.selected > selected; }));
  EXPECT_EQ(current(), "xkb:ru(phonetic)");
}

TEST_F(GnomeSettingsBackend, AnEditedListIsAnnouncedAndACurrentSourceRemovedFallsBack) {
  writeKey("mru-sources", "[('xkb', 'de'), ('xkb', 'us')]");
  ASSERT_TRUE(spinUntil([&] { return current() == "xkb:de" && observer_.selected > 0; }));

  // The user removes the layout in use in GNOME's settings.
  writeKey("sources", "[('xkb', 'us'), ('ibus', 'anthy')]");
  ASSERT_TRUE(spinUntil([&] { return observer_.enabled > 0; }));
  EXPECT_THAT(identifiers(sources_->enabledSelectableKeyboardSources()),
              ElementsAre("xkb:us", "ibus:anthy"));
  ASSERT_TRUE(spinUntil([&] { return current() == "xkb:us"; }));
  EXPECT_GE(observer_.selected, 2);
}

TEST_F(GnomeSettingsBackend, SelectingIsRefusedAndWritesNothing) {
  auto list = sources_->enabledSelectableKeyboardSources();
  ASSERT_TRUE(list && list->size() == 3);
  EXPECT_EQ(sources_->selectInputSource((*list)[2]), GnomeInputSources::kSelectionRefused);
  EXPECT_EQ(readKey("mru-sources"), "@a(ss) []\n");
  EXPECT_EQ(current(), "xkb:us");
}

// GNOME keeps layouts per window itself when its Settings say so; the menu
// shows that state, read afresh each time.
TEST_F(GnomeSettingsBackend, TheDesktopsOwnLayoutPerWindowIsReadWhenAsked) {
  platform::gnome::GnomeWindowFocus focus;
  EXPECT_FALSE(focus.followsFocus());
  writeKey("per-window", "false");
  auto off = focus.desktopPerWindowLayouts();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->on);
  writeKey("per-window", "true");
  auto on = focus.desktopPerWindowLayouts();
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->on);
  writeKey("per-window", "false");
}

}  // namespace
}  // namespace vexilo::test
