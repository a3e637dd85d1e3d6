#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kde/KdeKeyboardLayouts.h"
#include "platform/layouts/XkbLayoutRegistry.h"
#include "tests/kde/SessionBus.h"
#include "tests/kde/StandIns.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SourceNotifications.h"
#include "tests/support/TempDir.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;
using platform::InputSource;
using platform::InputSourceNotification;
using platform::kde::KdeKeyboardLayouts;
using platform::kde::KdeLayoutNames;
using ::testing::ElementsAre;
using ::testing::Optional;

using Observer = SourceNotifications;

// Flattens a source list to identifiers for matchers: a missing list gives an empty vector and a
// source without an identifier gives "-", so both show up in a failed expectation instead of
// throwing.
std::vector<std::string> identifiers(const std::optional<std::vector<InputSource>>& sources) {
  std::vector<std::string> result;
  for (const InputSource& source : sources.value_or(std::vector<InputSource>{})) {
    result.push_back(source.identifier.value_or("-"));
  }
  return result;
}

// Same flattening as identifiers, over localizedName.
std::vector<std::string> names(const std::optional<std::vector<InputSource>>& sources) {
  std::vector<std::string> result;
  for (const InputSource& source : sources.value_or(std::vector<InputSource>{})) {
    result.push_back(source.localizedName.value_or("-"));
  }
  return result;
}

// Collapses both "no current source" and "current source without identifier" to a comparable
// optional.
std::optional<std::string> currentIdentifier(KdeKeyboardLayouts& layouts) {
  std::optional<InputSource> current = layouts.currentKeyboardInputSource();
  if (!current) {
    return std::nullopt;
  }
  return current->identifier;
}

// Builds the minimal request selectInputSource needs; every other field stays default.
InputSource sourceWithIdentifier(const std::string& identifier) {
  InputSource source;
  source.identifier = identifier;
  return source;
}

// ---- identifiers and the settings file --------------------------------------

struct IdentifierCase {
  const char* name;
  // Only the short name is filled; the variant and long-name fields of KdeLayoutNames are left
  // empty in each case.
  std::vector<std::string> shortNames;  // what the service lists
  std::string layoutList;               // kxkbrc
  std::string variantList;
  std::vector<std::string> expected;
};

class KdeLayoutIdentifiers : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(KdeLayoutIdentifiers, AsOnX11) {
  const IdentifierCase& c = GetParam();
  TempDir dir;
  // The [Other] group and DisplayNames line are decoys: only LayoutList and VariantList of
  // [Layout] with Use=true may feed variants.
  std::ofstream(dir.path() / "kxkbrc")
      << "[Other]\nLayoutList=fr\n\n[Layout]\nDisplayNames=,\n"
      << "LayoutList=" << c.layoutList << "\nVariantList=" << c.variantList << "\nUse=true\n";
  std::vector<KdeLayoutNames> listed;
  for (const std::string& shortName : c.shortNames) {
    listed.push_back({shortName, "", ""});
  }
  // Unsetting XKB_DEFAULT_LAYOUT keeps the environment's keymap from supplying variants, so only
  // the file is under test.
  ScopedEnvironment layout("XKB_DEFAULT_LAYOUT", nullptr);
  EXPECT_EQ(platform::kde::kdeLayoutIdentifiers(
                listed, platform::kde::kxkbrcLayouts(dir.path() / "kxkbrc")),
            c.expected);
}

// Identifiers are "xkb:" plus the short name, with "(variant)" when the settings give one at the
// same position for the same layout. A repeated layout with no variant gets "#2". An empty short
// name at position 1 becomes "group2", counting from one. Variants are used only when the file's
// layout list matches the service's list; "SettingsInAnotherOrder" still takes dvorak for us, not
// ru.
INSTANTIATE_TEST_SUITE_P(
    Cases, KdeLayoutIdentifiers,
    ::testing::Values(
        IdentifierCase{"Plain", {"us", "ru"}, "us,ru", ",", {"xkb:us", "xkb:ru"}},
        IdentifierCase{"Variants",
                       {"us", "ua", "de"},
                       "us,ua,de",
                       "dvorak,phonetic,",
                       {"xkb:us(dvorak)", "xkb:ua(phonetic)", "xkb:de"}},
        IdentifierCase{"FewerVariantsThanLayouts", {"us", "ru"}, "us,ru", "", {"xkb:us", "xkb:ru"}},
        IdentifierCase{
            "SameLayoutTwice", {"us", "us"}, "us,us", ",dvorak", {"xkb:us", "xkb:us(dvorak)"}},
        IdentifierCase{
            "SameLayoutTwiceWithoutVariants", {"us", "us"}, "us,us", "", {"xkb:us", "xkb:us#2"}},
        // Settings of another keymap than the one KWin reports: no variant is
        // taken from them.
        IdentifierCase{"SettingsOfOtherLayouts",
                       {"us", "ru"},
                       "us,ua",
                       "dvorak,phonetic",
                       {"xkb:us", "xkb:ru"}},
        IdentifierCase{
            "SettingsInAnotherOrder", {"ru", "us"}, "us,ru", "dvorak,", {"xkb:ru", "xkb:us"}},
        IdentifierCase{"AnEmptyShortName", {"us", ""}, "", "", {"xkb:us", "xkb:group2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent file and a file with Use=false both give an empty list, not an error.
TEST(KxkbrcLayouts, MissingFileOrUnusedSettingsSayNothing) {
  TempDir dir;
  EXPECT_TRUE(platform::kde::kxkbrcLayouts(dir.path() / "absent").empty());
  std::ofstream(dir.path() / "kxkbrc") << "[Layout]\nLayoutList=us,ru\nVariantList=dvorak,\n"
                                       << "Use=false\n";
  EXPECT_TRUE(platform::kde::kxkbrcLayouts(dir.path() / "kxkbrc").empty());
}

// With empty settings, XKB_DEFAULT_LAYOUT and XKB_DEFAULT_VARIANT supply the variants by position:
// colemak for us, nothing for ru.
TEST(KxkbrcLayouts, WithoutSettingsTheEnvironmentsKeymapGivesTheVariants) {
  ScopedEnvironment layout("XKB_DEFAULT_LAYOUT", "us,ru");
  ScopedEnvironment variant("XKB_DEFAULT_VARIANT", "colemak,");
  EXPECT_THAT(platform::kde::kdeLayoutIdentifiers({{"us", "", ""}, {"ru", "", ""}}, {}),
              ElementsAre("xkb:us(colemak)", "xkb:ru"));
}

// Plasma's switching policy decides whether it keeps a layout per window;
// the menu shows that state.
TEST(KxkbrcSwitchMode, OnlyThePerWindowPolicyCountsAsALayoutPerWindow) {
  // One directory is reused; the file is removed before each row so a row without a file really
  // has none.
  TempDir dir;
  struct Row {
    const char* file;
    const char* mode;
    bool perWindow;
  };
  for (const Row& row : {
           // No file, or no SwitchMode key, reads as "Global". Spaces around key and value are
           // trimmed, and only "Window" turns the per-window state on. A SwitchMode under another
           // group is not read.
           Row{nullptr, "Global", false},
           Row{"[Layout]\nLayoutList=us,ru\n", "Global", false},
           Row{"[Layout]\nSwitchMode=Window\n", "Window", true},
           Row{"[Layout]\n SwitchMode = WinClass \n", "WinClass", false},
           Row{"[Layout]\nSwitchMode=Desktop\n", "Desktop", false},
           // The key of another group is not the policy.
           Row{"[Other]\nSwitchMode=Window\n[Layout]\nUse=true\n", "Global", false},
       }) {
    SCOPED_TRACE(row.file ? row.file : "no file");
    fs::path file = dir.path() / "kxkbrc";
    fs::remove(file);
    if (row.file != nullptr) {
      std::ofstream(file) << row.file;
    }
    EXPECT_EQ(platform::kde::kxkbrcSwitchMode(file), row.mode);
    // KdeWindowFocus reads the same kxkbrc; it never reports following focus here, and always has
    // a per-window state to give.
    platform::kde::KdeWindowFocus focus(file);
    EXPECT_FALSE(focus.followsFocus());
    auto state = focus.desktopPerWindowLayouts();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->on, row.perWindow);
  }
}

// ---- the real KWin ------------------------------------------------------------

class KWinLayouts : public ::testing::Test {
 protected:
  // Skips rather than fails on machines without kwin_wayland; a bus that will not start is a
  // failure.
  void SetUp() override {
    if (!KWinSession::installed()) {
      GTEST_SKIP() << "kwin_wayland is not installed (scripts/install-deps.sh installs it)";
    }
    ASSERT_TRUE(bus_.running());
    // Layouts us, ru, de with dvorak on the first only; the tests below rely on this order and on
    // index 0 being current at start.
    kwin_ = std::make_unique<KWinSession>(bus_, "us,ru,de", "dvorak,,");
    client_ = bus_.connect();
    // KWin publishes the service asynchronously, so the backend is built only once the name is on
    // the bus.
    ASSERT_TRUE(spinUntil([this] { return serviceUp(); }, std::chrono::seconds(30)))
        << "KWin did not publish org.kde.keyboard";
    layouts_ = std::make_unique<KdeKeyboardLayouts>(
        client_, std::make_shared<platform::XkbLayoutRegistry>(), kwin_->kxkbrc());
    observer_.observe(*layouts_);
  }
  // The observer is unregistered before the backend and observer members are destroyed, so no
  // callback reaches a dying observer.
  void TearDown() override {
    if (layouts_) {
      layouts_->removeEveryObserver(&observer_);
    }
  }

  bool serviceUp() { return platform::kde::kdeKeyboardServiceAvailable(client_); }

  // Another client of the service, as the desktop's own layout switcher.
  void callFromOutside(const char* method) {
    QDBusConnection other = bus_.connect();
    QDBusMessage call = QDBusMessage::createMethodCall(
        platform::kde::kKeyboardService, platform::kde::kKeyboardPath,
        platform::kde::kKeyboardInterface, QString::fromUtf8(method));
    ASSERT_EQ(other.call(call).type(), QDBusMessage::ReplyMessage);
  }
  // As Plasma's keyboard settings do after writing kxkbrc.
  void reloadConfig() {
    QDBusConnection other = bus_.connect();
    other.send(QDBusMessage::createSignal(QStringLiteral("/Layouts"),
                                          QStringLiteral("org.kde.keyboard"),
                                          QStringLiteral("reloadConfig")));
  }

  // Declared first so it is destroyed last, after KWin and the backend that talk over it.
  PrivateSessionBus bus_;
  std::unique_ptr<KWinSession> kwin_;
  // QDBusConnection needs a name to be constructed; SetUp assigns bus_.connect() before the
  // backend receives it.
  QDBusConnection client_{QString()};
  std::unique_ptr<KdeKeyboardLayouts> layouts_;
  Observer observer_;
};

// Names come from the XKB registry for layout plus variant. reference is the zero-based position
// in KWin's list, so de is 2.
TEST_F(KWinLayouts, ListsTheLayoutsWithTheirVariantsAndNames) {
  auto sources = layouts_->enabledSelectableKeyboardSources();
  ASSERT_TRUE(sources);
  EXPECT_THAT(identifiers(sources), ElementsAre("xkb:us(dvorak)", "xkb:ru", "xkb:de"));
  EXPECT_THAT(names(sources), ElementsAre("English (Dvorak)", "Russian", "German"));
  EXPECT_EQ((*sources)[2].reference, 2u);
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:us(dvorak)")));
}

// Success returns 0, and the observer hears of the switch through KWin's signal. An identifier not
// in the list, or none at all, returns kUnknownIdentifier and leaves de current.
TEST_F(KWinLayouts, SelectingSwitchesAndTellsTheObservers) {
  EXPECT_EQ(layouts_->selectInputSource(sourceWithIdentifier("xkb:de")), 0);
  ASSERT_TRUE(spinUntil([this] { return observer_.selected == 1; }));
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:de")));

  EXPECT_EQ(layouts_->selectInputSource(sourceWithIdentifier("xkb:fr")),
            KdeKeyboardLayouts::kUnknownIdentifier);
  EXPECT_EQ(layouts_->selectInputSource(InputSource{}), KdeKeyboardLayouts::kUnknownIdentifier);
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:de")));
}

// switchToNextLayout moves from index 0 to 1, so ru becomes current.
TEST_F(KWinLayouts, ASwitchByAnotherClientReachesTheObservers) {
  callFromOutside("switchToNextLayout");
  ASSERT_TRUE(spinUntil([this] { return observer_.selected == 1; }));
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:ru")));
}

TEST_F(KWinLayouts, NewSettingsChangeTheList) {
  // KWin may still announce its start-up list after we subscribed: the
  // wait is for a notification and the new list both.
  int before = observer_.enabled;
  // The wait checks both conditions because a late start-up notification alone would raise the
  // counter while the list is still the old one.
  kwin_->writeLayouts("us,ua", ",phonetic");
  reloadConfig();
  std::optional<std::vector<InputSource>> sources;
  ASSERT_TRUE(spinUntil([&] {
    sources = layouts_->enabledSelectableKeyboardSources();
    return observer_.enabled > before &&
           identifiers(sources) == std::vector<std::string>{"xkb:us", "xkb:ua(phonetic)"};
  }));
  // "(phonetic)" in the name shows the variant was taken from the rewritten settings.
  EXPECT_THAT(names(sources), ElementsAre("English (US)", "Ukrainian (phonetic)"));
}

// With the service gone and kxkbrc naming one layout, that layout is the whole list and the
// current source. Selecting anything else is reported as unknown, not refused.
TEST_F(KWinLayouts, OneLayoutLeftIsTheOnlySourceAndKWinGoneMeansNoList) {
  kwin_->writeLayouts("us", "dvorak");
  reloadConfig();
  // KWin withdraws the service when only one layout is left; the settings
  // say which.
  ASSERT_TRUE(spinUntil([this] { return !serviceUp(); }));
  ASSERT_TRUE(spinUntil([this] { return observer_.enabled >= 1; }));
  EXPECT_THAT(identifiers(layouts_->enabledSelectableKeyboardSources()),
              ElementsAre("xkb:us(dvorak)"));
  EXPECT_THAT(names(layouts_->enabledSelectableKeyboardSources()), ElementsAre("English (Dvorak)"));
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:us(dvorak)")));
  EXPECT_EQ(layouts_->selectInputSource(sourceWithIdentifier("xkb:ru")),
            KdeKeyboardLayouts::kUnknownIdentifier);

  // KWin announces the list twice on the way down (its last list signal,
  // then the name going away); back up, the name's return is announced.
  int before = observer_.enabled;
  // Going back to two layouts, KWin republishes the service; the wait needs both the name and a
  // new notification.
  kwin_->writeLayouts("us,ru", ",");
  reloadConfig();
  ASSERT_TRUE(spinUntil([&] { return serviceUp() && observer_.enabled > before; }));
  EXPECT_THAT(identifiers(layouts_->enabledSelectableKeyboardSources()),
              ElementsAre("xkb:us", "xkb:ru"));

  before = observer_.enabled;
  // After stopping KWin, kxkbrc still lists two layouts, so no fallback applies and both queries
  // give nullopt.
  kwin_->stop();
  ASSERT_TRUE(spinUntil([&] { return observer_.enabled > before; }));
  EXPECT_FALSE(serviceUp());
  EXPECT_EQ(layouts_->enabledSelectableKeyboardSources(), std::nullopt);
  EXPECT_EQ(layouts_->currentKeyboardInputSource(), std::nullopt);
}

// Removing the second observer right after adding it must silence it: once the remaining observer
// has seen the switch, the removed one is still at zero.
TEST_F(KWinLayouts, NoCallbackAfterTheObserverIsRemoved) {
  Observer other;
  other.observe(*layouts_);
  layouts_->removeEveryObserver(&other);
  callFromOutside("switchToNextLayout");
  ASSERT_TRUE(spinUntil([this] { return observer_.selected == 1; }));
  EXPECT_EQ(other.selected, 0);
}

// ---- answers the real service never gives ------------------------------------

class StandInLayouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.running());
    service_ = std::make_unique<KeyboardStandIn>(bus_.connect());
    service_->setLayouts({{"us", "", "English (US)"},
                          {"ru", "", "Russian"},
                          {"zz", "", "Zed layout"},
                          {"yy", "YY", ""}},
                         1);
    ASSERT_TRUE(service_->start());
    // One layout in the settings: it counts only while the service is gone,
    // never in place of a bad answer.
    std::ofstream(dir_.path() / "kxkbrc") << "[Layout]\nLayoutList=fr\n";
    client_ = bus_.connect();
    layouts_ = std::make_unique<KdeKeyboardLayouts>(
        client_, std::make_shared<platform::XkbLayoutRegistry>(), dir_.path() / "kxkbrc");
    observer_.observe(*layouts_);
  }
  void TearDown() override {
    if (layouts_) {
      layouts_->removeEveryObserver(&observer_);
    }
  }

  TempDir dir_;
  PrivateSessionBus bus_;
  std::unique_ptr<KeyboardStandIn> service_;
  QDBusConnection client_{QString()};
  std::unique_ptr<KdeKeyboardLayouts> layouts_;
  Observer observer_;
};

// us and ru take registry names. zz falls back to the service's long name and yy, whose long name
// is empty, to its display label "YY".
TEST_F(StandInLayouts, NamesFromTheRegistryElseFromTheService) {
  // The registry translates; the service's long name stands where the
  // registry does not know the layout, its display label where that is empty.
  EXPECT_THAT(names(layouts_->enabledSelectableKeyboardSources()),
              ElementsAre("English (US)", "Russian", "Zed layout", "YY"));
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:ru")));
}

struct MalformedCase {
  const char* name;
  Answer list;
  Answer index;
  std::optional<unsigned> reportedIndex;
  bool emptyList;
  bool listExpected;
  bool currentExpected;
};

class MalformedAnswers : public StandInLayouts,
                         public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedAnswers, GiveNothingInsteadOfAGuess) {
  const MalformedCase& c = GetParam();
  service_->answerList(c.list);
  service_->answerIndex(c.index);
  if (c.reportedIndex) {
    service_->reportIndex(*c.reportedIndex);
  }
  if (c.emptyList) {
    service_->setLayouts({}, 0);
  }
  // The kxkbrc fallback is not used while the service is up, so a bad list gives nullopt rather
  // than fr.
  EXPECT_EQ(layouts_->enabledSelectableKeyboardSources().has_value(), c.listExpected);
  EXPECT_EQ(layouts_->currentKeyboardInputSource().has_value(), c.currentExpected);
  if (!c.listExpected) {
    // Without a usable list, a selection is refused outright rather than reported as an unknown
    // identifier.
    EXPECT_EQ(layouts_->selectInputSource(sourceWithIdentifier("xkb:us")),
              KdeKeyboardLayouts::kRefused);
  }
}

// A list that is wrong, failing or empty yields neither list nor current source. A bad index still
// leaves the list and only loses the current source. An out-of-range index is wrapped, so both
// still come back.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAnswers,
    ::testing::Values(
        MalformedCase{"ListOfStrings", Answer::wrongType, Answer::proper, {}, false, false, false},
        MalformedCase{"ListFails", Answer::error, Answer::proper, {}, false, false, false},
        MalformedCase{"EmptyList", Answer::proper, Answer::proper, {}, true, false, false},
        MalformedCase{"IndexAsText", Answer::proper, Answer::wrongType, {}, false, true, false},
        MalformedCase{"IndexFails", Answer::proper, Answer::error, {}, false, true, false},
        // Past the end: wrapped into range, as XKB wraps a group.
        MalformedCase{"IndexPastTheEnd", Answer::proper, Answer::proper, 4u, false, true, true},
        MalformedCase{"HugeIndex", Answer::proper, Answer::proper, 0xFFFFFFFFu, false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An index read before a list that has shrunk since: the layout XKB wraps
// it to, as on X11.
TEST_F(StandInLayouts, AnIndexPastTheEndWrapsIntoRange) {
  // With four layouts the index is taken modulo four: 5 gives 1 (ru), 4 gives 0 (us), and
  // 0xFFFFFFFF gives 3 (yy).
  service_->reportIndex(5);
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:ru")));
  service_->reportIndex(4);
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:us")));
  service_->reportIndex(0xFFFFFFFFu);
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:yy")));
}

TEST_F(StandInLayouts, ASelectionIsOnlyDoneWhenTheServiceSaysTrue) {
  EXPECT_EQ(layouts_->selectInputSource(sourceWithIdentifier("xkb:zz")), 0);
  EXPECT_EQ(service_->current(), 2u);
  service_->answerSet(Answer::wrongType);
  EXPECT_EQ(layouts_->selectInputSource(sourceWithIdentifier("xkb:us")),
            KdeKeyboardLayouts::kRefused);
  service_->answerSet(Answer::error);
  EXPECT_EQ(layouts_->selectInputSource(sourceWithIdentifier("xkb:us")),
            KdeKeyboardLayouts::kRefused);
}

TEST_F(StandInLayouts, SignalsOfAnotherShapeAreIgnored) {
  // The string argument must be ignored; only the unsigned one counts, so exactly one selection is
  // seen.
  service_->emitLayoutChanged(QStringLiteral("2"));
  service_->emitLayoutChanged(QVariant::fromValue(2u));
  // Signals from one sender arrive in order: the proper one last.
  ASSERT_TRUE(spinUntil([this] { return observer_.selected >= 1; }));
  EXPECT_EQ(observer_.selected, 1);

  // A list change raises only the list counter, and exactly once.
  service_->emitLayoutListChanged();
  ASSERT_TRUE(spinUntil([this] { return observer_.enabled >= 1; }));
  EXPECT_EQ(observer_.enabled, 1);
}

TEST_F(StandInLayouts, SignalsFromAnotherSenderAreIgnored) {
  // Same path, interface and name, but from a connection that does not own
  // org.kde.keyboard.
  QDBusConnection impostor = bus_.connect();
  // The impostor's layoutChanged is sent before the real service's list change; once that change
  // has arrived, no selection has been counted.
  impostor.send(QDBusMessage::createSignal(QStringLiteral("/Layouts"),
                                           QStringLiteral("org.kde.KeyboardLayouts"),
                                           QStringLiteral("layoutChanged"))
                << 0u);
  service_->emitLayoutListChanged();
  ASSERT_TRUE(spinUntil([this] { return observer_.enabled >= 1; }));
  EXPECT_EQ(observer_.selected, 0);
}

TEST_F(StandInLayouts, TheServiceGoingAndComingBackIsAChangeOfTheList) {
  EXPECT_TRUE(platform::kde::kdeKeyboardServiceAvailable(client_));
  // Losing the service counts as one list change, after which the single kxkbrc layout fr stands
  // in as list and current source.
  service_->stop();
  ASSERT_TRUE(spinUntil([this] { return observer_.enabled == 1; }));
  EXPECT_FALSE(platform::kde::kdeKeyboardServiceAvailable(client_));
  EXPECT_THAT(identifiers(layouts_->enabledSelectableKeyboardSources()), ElementsAre("xkb:fr"));
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:fr")));
  // kxkbrc is read again on each query: with two layouts in the file there is nothing to fall back
  // to.
  std::ofstream(dir_.path() / "kxkbrc") << "[Layout]\nLayoutList=fr,de\n";
  EXPECT_EQ(layouts_->enabledSelectableKeyboardSources(), std::nullopt);
  EXPECT_EQ(layouts_->currentKeyboardInputSource(), std::nullopt);

  // The service's return is a second list change, and its own index 1 (ru) is current again.
  ASSERT_TRUE(service_->start());
  ASSERT_TRUE(spinUntil([this] { return observer_.enabled == 2; }));
  EXPECT_THAT(currentIdentifier(*layouts_), Optional(std::string("xkb:ru")));
}

TEST(KdeKeyboardService, AvailabilityOnTheSessionBus) {
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  EXPECT_FALSE(platform::kde::kdeKeyboardServiceAvailable());
  KeyboardStandIn service(bus.connect());
  ASSERT_TRUE(service.start());
  EXPECT_TRUE(platform::kde::kdeKeyboardServiceAvailable());
  service.stop();
  EXPECT_FALSE(platform::kde::kdeKeyboardServiceAvailable());
}

TEST(KdeKeyboardService, NoSessionBusAtAll) {
  // An unreachable bus address reports the service as absent.
  ScopedEnvironment address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(platform::kde::kdeKeyboardServiceAvailable());
}

}  // namespace
}  // namespace vexilo::test
