// The test framework first: Xlib's macros would break its headers.
#include "tests/x11/XFixture.h"

#include "platform/x11/XkbLayouts.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

#include <string>
#include <vector>

namespace vexilo::platform::x11 {
namespace {

using test::XFixture;

// One parameterized case: the layouts given to setxkbmap, then what XkbLayouts::layouts() must
// give back for each group, in group order.
struct ListCase {
  const char* name;
  std::vector<std::string> setxkbmap;  // arguments after -layout
  // As the cases expect, an identifier is "xkb:" plus the layout, with "(variant)" when a variant
  // is set, and "#N" with the 1-based group number when the same layout already came earlier, as
  // "xkb:us#3" in "repeated".
  std::vector<std::string> identifiers;
  // The names the server reports, which repeat for a repeated layout while the identifiers stay
  // distinct.
  std::vector<std::string> names;
};

// Googletest finds this by argument lookup and prints the case's name in failure messages instead
// of its raw bytes.
void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

// XFixture supplies the server connection and setLayouts; the parameter interface adds GetParam.
class XkbLayoutListTest : public XFixture, public ::testing::WithParamInterface<ListCase> {};

TEST_P(XkbLayoutListTest, GroupsInOrderWithIdentifiersAndServerNames) {
  const ListCase& c = GetParam();
  setLayouts(c.setxkbmap);
  // The change handler ignores everything: the list is read once, after setLayouts has loaded the
  // keymap.
  XkbLayouts layouts(*connection_, [](XkbLayouts::Change) {});
  auto list = layouts.layouts();
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> identifiers;
  std::vector<std::string> names;
  for (const XkbLayout& layout : *list) {
    // Groups are numbered from zero in list order, so each entry's group must equal the count
    // already collected: 0, 1, 2 for "three".
    EXPECT_EQ(layout.group, static_cast<int>(identifiers.size()));
    identifiers.push_back(layout.identifier);
    names.push_back(layout.name);
  }
  EXPECT_EQ(identifiers, c.identifiers);
  EXPECT_EQ(names, c.names);
}

// The lambda names each instance after its case, so a failure reads as ".../three" rather than a
// bare index.
INSTANTIATE_TEST_SUITE_P(Layouts, XkbLayoutListTest,
                         ::testing::Values(ListCase{"three",
                                                    {"us,ru,de"},
                                                    {"xkb:us", "xkb:ru", "xkb:de"},
                                                    {"English (US)", "Russian", "German"}},
                                           ListCase{"one", {"ru"}, {"xkb:ru"}, {"Russian"}},
                                           ListCase{"variant",
                                                    {"us,us", "-variant", ",dvorak"},
                                                    {"xkb:us", "xkb:us(dvorak)"},
                                                    {"English (US)", "English (Dvorak)"}},
                                           ListCase{"repeated",
                                                    {"us,ru,us"},
                                                    {"xkb:us", "xkb:ru", "xkb:us#3"},
                                                    {"English (US)", "Russian", "English (US)"}},
                                           ListCase{
                                               "four",
                                               {"us,ru,de,fr"},
                                               {"xkb:us", "xkb:ru", "xkb:de", "xkb:fr"},
                                               {"English (US)", "Russian", "German", "French"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XkbNamesTest, RulesNamesProperty) {
  // The property holds NUL-separated fields: rules, model, layouts, variants, options. The
  // explicit length keeps the embedded NULs that the plain char* constructor would stop at.
  std::string property("evdev\0pc105\0us,ru,de\0,phonetic,\0grp:alt_shift_toggle\0", 52);
  auto specs = layoutsFromRulesNames(property);
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0].layout, "us");
  EXPECT_EQ(specs[1].layout, "ru");
  // Variants pair with layouts by position after splitting on commas: ",phonetic," gives us no
  // variant, ru phonetic and de none.
  EXPECT_EQ(specs[1].variant, "phonetic");
  EXPECT_EQ(specs[2].variant, "");
  // An empty layout field yields no specs, and so does an empty property.
  EXPECT_TRUE(layoutsFromRulesNames(std::string("evdev\0pc105\0\0\0\0", 16)).empty());
  EXPECT_TRUE(layoutsFromRulesNames("").empty());
}

// A symbols name as found in a keymap, the number of groups the keymap has, and the identifiers
// expected for those groups.
struct SymbolsCase {
  const char* name;
  const char* symbols;
  int groups;
  std::vector<std::string> identifiers;
};

void PrintTo(const SymbolsCase& c, std::ostream* out) {
  *out << c.name;
}

class XkbSymbolsTest : public ::testing::TestWithParam<SymbolsCase> {};

TEST_P(XkbSymbolsTest, IdentifiersFromTheKeymapSymbols) {
  const SymbolsCase& c = GetParam();
  // layoutsFromSymbolsName reads the layouts from the symbols name for the given group count, and
  // layoutIdentifiers turns them into exactly one identifier per group.
  EXPECT_EQ(layoutIdentifiers(layoutsFromSymbolsName(c.symbols, c.groups), c.groups),
            c.identifiers);
}

// As the cases expect: after "pc", each layout may carry "(variant)" and ":N" for its group; parts
// like inet(evdev) or ctrl(nocaps) add no group; a group without a layout, or one given a number
// out of range such as ru:9 with 2 groups, falls back to "xkb:groupN".
INSTANTIATE_TEST_SUITE_P(
    Symbols, XkbSymbolsTest,
    ::testing::Values(
        SymbolsCase{"three", "pc+us+ru:2+de:3+inet(evdev)", 3, {"xkb:us", "xkb:ru", "xkb:de"}},
        SymbolsCase{"variants",
                    "pc+us(dvorak)+ru(phonetic):2+inet(evdev)+group(alt_shift_toggle)",
                    2,
                    {"xkb:us(dvorak)", "xkb:ru(phonetic)"}},
        SymbolsCase{
            "extraKeysOnGroupOne", "pc+us+inet(evdev)+ctrl(nocaps)+compose(ralt)", 1, {"xkb:us"}},
        SymbolsCase{"groupNotNamed", "pc+us+inet(evdev)", 2, {"xkb:us", "xkb:group2"}},
        SymbolsCase{"garbage", "", 1, {"xkb:group1"}},
        SymbolsCase{"badGroupNumber", "pc+us+ru:9", 2, {"xkb:us", "xkb:group2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A keymap loaded without setxkbmap leaves a property that names other
// layouts than the keyboard has; the keymap itself wins then.
TEST_F(XFixture, StaleRulesPropertyGivesWayToTheKeymap) {
  // The keymap is loaded with us,ru; then only the rules property is overwritten with "fr", with
  // no new keymap behind it.
  setLayouts({"us,ru"});
  Display* display = connection_->display();
  Atom rules = XInternAtom(display, "_XKB_RULES_NAMES", False);
  const char stale[] = "evdev\0pc105\0fr\0\0";
  XChangeProperty(display, DefaultRootWindow(display), rules, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(stale), sizeof stale - 1);
  XSync(display, False);
  XkbLayouts layouts(*connection_, [](XkbLayouts::Change) {});
  auto list = layouts.layouts();
  ASSERT_TRUE(list.has_value());
  // Two entries taken from the keymap, not the one "fr" that the stale property names.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].identifier, "xkb:us");
  EXPECT_EQ((*list)[1].identifier, "xkb:ru");
}

TEST_F(XFixture, SelectLocksTheGroupAndCurrentFollows) {
  XkbLayouts layouts(*connection_, [](XkbLayouts::Change) {});
  // The expectations assume the fixture's keymap holds us, ru and de, with de as group 2, and no
  // fr. A return of 0 means the group was locked.
  EXPECT_EQ(layouts.select("xkb:de"), 0);
  EXPECT_EQ(layouts.lockedGroup(), 2);
  ASSERT_TRUE(layouts.current().has_value());
  EXPECT_EQ(layouts.current()->identifier, "xkb:de");
  EXPECT_EQ(layouts.current()->name, "German");

  EXPECT_EQ(layouts.select("xkb:ru"), 0);
  EXPECT_EQ(layouts.current()->identifier, "xkb:ru");

  // An identifier not in the list returns 1 and leaves the lock untouched, so current() still
  // reports ru.
  EXPECT_EQ(layouts.select("xkb:fr"), 1);
  EXPECT_EQ(layouts.current()->identifier, "xkb:ru");
}

// A shorter layout list leaves the locked group's old number with the
// server until the next key; the keyboard types in that number modulo the
// new count, and so the current layout is that one.
TEST_F(XFixture, AShrunkListWrapsTheLockedGroupIntoRange) {
  // Worked cases: ru is group 1 and 1 mod 1 gives gb; de is group 2 and 2 mod 2 gives fr; 2 mod 3
  // keeps it, the third layout.
  XkbLayouts layouts(*connection_, [](XkbLayouts::Change) {});
  struct Case {
    std::vector<std::string> before;
    const char* locked;
    std::vector<std::string> after;
    const char* current;
  };
  const Case cases[] = {
      {{"us,ru"}, "xkb:ru", {"gb"}, "xkb:gb"},
      {{"us,ru,de"}, "xkb:de", {"fr,pl"}, "xkb:fr"},
      {{"us,ru,de"}, "xkb:de", {"fr,pl,it"}, "xkb:it"},
  };
  for (const Case& c : cases) {
    setLayouts(c.before);
    ASSERT_EQ(layouts.select(c.locked), 0) << c.locked;
    // -1 stands in when no group is reported, so the assert after the change fails instead of
    // passing on an empty value.
    int locked = layouts.lockedGroup().value_or(-1);
    setLayouts(c.after);
    // XkbLayouts does not clamp the lock itself: lockedGroup still returns the old number after
    // the list has shrunk.
    ASSERT_EQ(layouts.lockedGroup(), locked) << "the server wraps the group itself now";
    ASSERT_TRUE(layouts.current().has_value()) << c.current;
    EXPECT_EQ(layouts.current()->identifier, c.current);
  }
}

TEST_F(XFixture, ChangesMadeByOtherClientsAreReported) {
  std::vector<XkbLayouts::Change> changes;
  XkbLayouts layouts(*connection_, [&](XkbLayouts::Change c) { changes.push_back(c); });
  // Locking group 0 first makes the other client's lock of group 1 a real change; the events from
  // this select are dispatched and then discarded.
  ASSERT_EQ(layouts.select("xkb:us"), 0);
  connection_->dispatchPending();
  changes.clear();

  // Another client locks a group: the selected-source change.
  auto other = openAnother();
  ASSERT_NE(other, nullptr);
  // The lock comes from a second connection, so this one learns of it only through a server event.
  XkbLockGroup(other->display(), XkbUseCoreKbd, 1);
  XSync(other->display(), False);
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return !changes.empty(); }));
  EXPECT_EQ(changes.front(), XkbLayouts::Change::selected);
  // Group 1 of the fixture's keymap is ru.
  EXPECT_EQ(layouts.current()->identifier, "xkb:ru");

  // The same group again is no change.
  changes.clear();
  XkbLockGroup(other->display(), XkbUseCoreKbd, 1);
  XSync(other->display(), False);
  // Syncing both connections makes any event caused by the repeated lock reach this connection
  // before dispatchPending, so an empty list really means nothing was reported.
  XSync(connection_->display(), False);
  connection_->dispatchPending();
  EXPECT_TRUE(changes.empty());

  // A new keymap: the enabled-sources change, and the new list.
  setLayouts({"de,fr"});
  // Loading a keymap may also report other changes, so the wait only looks for an enabled change
  // anywhere in the list.
  ASSERT_TRUE(dispatchUntil(*connection_, [&] {
    return std::find(changes.begin(), changes.end(), XkbLayouts::Change::enabled) != changes.end();
  }));
  auto list = layouts.layouts();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].identifier, "xkb:de");
  EXPECT_EQ((*list)[1].identifier, "xkb:fr");
}

// setxkbmap writes the names of the new keymap after loading it, and the
// identifiers are read from those names: their change alone is reported.
TEST_F(XFixture, WritingTheRulesNamesIsAChangeOfTheLayouts) {
  std::vector<XkbLayouts::Change> changes;
  XkbLayouts layouts(*connection_, [&](XkbLayouts::Change c) { changes.push_back(c); });
  auto other = openAnother();
  ASSERT_NE(other, nullptr);
  Display* display = other->display();
  Window root = DefaultRootWindow(display);

  // Another property of the root window is no change.
  Atom unrelated = XInternAtom(display, "VEXILO_TEST_UNRELATED", False);
  // A root property other than the rules names must be ignored.
  XChangeProperty(display, root, unrelated, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>("x"), 1);
  XSync(display, False);
  XSync(connection_->display(), False);
  connection_->dispatchPending();
  EXPECT_TRUE(changes.empty());

  // The keymap stays us,ru,de; only the names are written, as setxkbmap's
  // second step does.
  const std::string names("evdev\0pc105\0gb,ru,de\0,,\0\0", 25);
  Atom rules = XInternAtom(display, "_XKB_RULES_NAMES", False);
  // The layouts field changes us to gb, and the variants ",," are empty for all three groups.
  XChangeProperty(display, root, rules, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(names.data()),
                  static_cast<int>(names.size()));
  XSync(display, False);
  ASSERT_TRUE(dispatchUntil(*connection_, [&] { return !changes.empty(); }));
  EXPECT_EQ(changes.front(), XkbLayouts::Change::enabled);
  // The first identifier now comes from the written names, xkb:gb, although the keymap still has
  // us.
  EXPECT_EQ(layouts.layouts()->front().identifier, "xkb:gb");
}

}  // namespace
}  // namespace vexilo::platform::x11
