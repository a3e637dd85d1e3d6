/*
 * Tests how FlagChoiceStore keeps a country choice per input source and turns a source into a flag
 * emoji. The fixture gives each test a fresh temporary folder, a UserDefaults bound to a file in
 * it, and a store over those defaults. Tests write choices either through setCountry or straight
 * into the defaults under FlagChoiceStore::key. They then check emoji and countryCode, and use
 * stored() to read back the dictionary that reached the file. A stored code counts only when it is
 * a country of the language the catalogue matched. An unmatched source falls back to the keyboard
 * symbol. The last test alone switches HOME to reach the process-wide shared store.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "flags/FlagChoiceStore.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace vexilo {
namespace {

using platform::PlistDictionary;
using platform::PlistValue;
using platform::UserDefaults;
using Text = std::optional<std::string>;

// Fallback text for sources the catalogue does not recognise; the flags below are written out as
// regional-indicator pairs rather than built by the code under test.
const std::string keyboard = "\u2328\uFE0F";
const std::string flagRU = "\U0001F1F7\U0001F1FA";
const std::string flagUA = "\U0001F1FA\U0001F1E6";
const std::string flagSA = "\U0001F1F8\U0001F1E6";
const std::string flagEG = "\U0001F1EA\U0001F1EC";
const std::string flagGB = "\U0001F1EC\U0001F1E7";
const std::string flagUS = "\U0001F1FA\U0001F1F8";

const std::string russian = "com.apple.keylayout.Russian";
// A std::string copy of the store's key, for the UserDefaults calls below.
const std::string key(FlagChoiceStore::key);

class FlagChoiceStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_ / "defaults.plist"; }
  // Reads through a separate UserDefaults on the same file, so it sees only what the store has
  // written there.
  std::optional<PlistValue> stored() const { return UserDefaults(file()).object(key); }

  // Declaration order is construction order: defaults_ needs home_ for file(), and store_ is built
  // over defaults_.
  test::TempDir home_;
  UserDefaults defaults_{file()};
  FlagChoiceStore store_{defaults_};
};

TEST_F(FlagChoiceStoreTest, WithoutEntryEverySourceResolvesAutomatically) {
  EXPECT_EQ(store_.countryCode(russian), std::nullopt);
  EXPECT_EQ(store_.emoji(russian, "Russian"), flagRU);
  EXPECT_EQ(store_.emoji("xkb:ua", "Ukrainian"), flagUA);
  // No keyword country: the language's first country.
  EXPECT_EQ(store_.emoji("com.apple.keylayout.Urdu", "Urdu"), flagSA);
  // No identifier keyword and no name: the keyboard symbol, as with both absent.
  EXPECT_EQ(store_.emoji("com.example.inputmethod.Xyz", std::nullopt), keyboard);
  EXPECT_EQ(store_.emoji(std::nullopt, std::nullopt), keyboard);
  // Reading writes nothing.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

struct ResolveCase {
  const char* name;
  PlistDictionary choices;
  Text id;
  Text sourceName;
  std::string flag;
};

void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << c.name;
}

// Deriving from the fixture gives each parameter its own temporary folder and defaults.
class FlagResolutionTest : public FlagChoiceStoreTest,
                           public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(FlagResolutionTest, StoredChoiceCountsOnlyWithinTheMatchedLanguage) {
  // Writes the whole choice dictionary directly, bypassing setCountry, so each case can hold any
  // identifier-to-code pairs.
  ASSERT_TRUE(defaults_.set(key, GetParam().choices));
  EXPECT_EQ(store_.emoji(GetParam().id, GetParam().sourceName), GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, FlagResolutionTest,
    ::testing::Values(
        ResolveCase{"UkraineUnderRussian", {{russian, "UA"}}, russian, "Russian", flagUA},
        // US is no country of ru: ignored, the keyword's country stands.
        ResolveCase{"ForeignCountryIgnored", {{russian, "US"}}, russian, "Russian", flagRU},
        // Codes compare exactly, as stored.
        ResolveCase{"LowerCaseCodeIgnored", {{russian, "ua"}}, russian, "Russian", flagRU},
        ResolveCase{"ChoiceBeatsMissingKeywordCountry",
                    {{"com.apple.keylayout.Urdu", "EG"}},
                    "com.apple.keylayout.Urdu",
                    "Urdu",
                    flagEG},
        ResolveCase{"WelshChoiceOfItsOnlyCountry",
                    {{"com.apple.keylayout.Welsh", "GB"}},
                    "com.apple.keylayout.Welsh",
                    std::nullopt,
                    flagGB},
        // An unknown source shows the keyboard whatever is stored for it.
        ResolveCase{"UnmatchedSourceKeepsKeyboard",
                    {{"com.example.inputmethod.Xyz", "RU"}},
                    "com.example.inputmethod.Xyz",
                    std::nullopt,
                    keyboard},
        // Choices are keyed by identifier; without one nothing is looked up,
        // not even an entry under the empty identifier.
        ResolveCase{"AbsentIdConsultsNoChoice", {{"", "UA"}}, std::nullopt, "Russian", flagRU},
        ResolveCase{"NameIsNoKey", {{"Russian", "UA"}}, "xkb:ru", "Russian", flagRU},
        ResolveCase{
            "OtherSourcesChoiceIrrelevant", {{"xkb:ru", "UA"}}, "xkb:us", "English (US)", flagUS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlagChoiceStoreTest, ForeignCodeIsIgnoredButKept) {
  // The store accepts a code outside the language's countries; only resolution ignores it.
  store_.setCountry("US", russian);
  EXPECT_EQ(store_.emoji(russian, "Russian"), flagRU);
  EXPECT_EQ(store_.countryCode(russian), "US");
  EXPECT_EQ(stored(), PlistValue(PlistDictionary{{russian, "US"}}));
}

TEST_F(FlagChoiceStoreTest, ChoicesPersistAndRemovingTheLastWritesAnEmptyDictionary) {
  store_.setCountry("UA", russian);
  store_.setCountry("GB", "xkb:us");
  // A second choice for the same identifier replaces the first, so the dictionary ends with two
  // entries, not three.
  store_.setCountry("BY", russian);
  EXPECT_EQ(stored(), PlistValue(PlistDictionary{{russian, "BY"}, {"xkb:us", "GB"}}));

  store_.setCountry(std::nullopt, russian);
  EXPECT_EQ(store_.countryCode(russian), std::nullopt);
  EXPECT_EQ(store_.countryCode("xkb:us"), "GB");
  // An empty code removes the entry just as an absent one does.
  store_.setCountry("", "xkb:us");
  // The key stays, holding an empty dictionary.
  EXPECT_EQ(stored(), PlistValue(PlistDictionary{}));
  EXPECT_EQ(store_.emoji(russian, "Russian"), flagRU);
}

TEST_F(FlagChoiceStoreTest, EveryCallWritesEvenWithoutChange) {
  // Removing an entry that was never there still writes, leaving the key holding an empty
  // dictionary.
  store_.setCountry(std::nullopt, russian);
  EXPECT_EQ(stored(), PlistValue(PlistDictionary{}));
}

// One value that is not a text spoils the whole dictionary until the next
// choice replaces it with just that choice.
struct UnreadableCase {
  const char* name;
  PlistValue value;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
  *os << c.name;
}

// Each spoiled value is one parameter; the fixture starts every case from an empty file.
class UnreadableChoicesTest : public FlagChoiceStoreTest,
                              public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableChoicesTest, ReadAsEmptyThenReplaced) {
  ASSERT_TRUE(defaults_.set(key, GetParam().value));
  EXPECT_EQ(store_.countryCode(russian), std::nullopt);
  EXPECT_EQ(store_.countryCode("xkb:ru"), std::nullopt);
  EXPECT_EQ(store_.emoji(russian, "Russian"), flagRU);

  // The next choice discards the unreadable value rather than merging into it.
  store_.setCountry("BY", "xkb:by");
  EXPECT_EQ(stored(), PlistValue(PlistDictionary{{"xkb:by", "BY"}}));
  // Belarusian resolves to BY, the stored code, shown as the BY regional-indicator pair.
  EXPECT_EQ(store_.emoji("xkb:by", "Belarusian"), "\U0001F1E7\U0001F1FE");
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnreadableChoicesTest,
    ::testing::Values(UnreadableCase{"OneNumber", PlistDictionary{{russian, "UA"}, {"xkb:ru", 7}}},
                      UnreadableCase{
                          "OneNestedDictionary",
                          PlistDictionary{{russian, "UA"}, {"xkb:ru", PlistDictionary{}}}},
                      UnreadableCase{"NotADictionary", PlistValue("UA")},
                      UnreadableCase{"List", platform::PlistArray{"UA"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FlagChoiceStoreTest, ReadsTheDefaultsAfreshOnEveryCall) {
  store_.setCountry("UA", russian);
  EXPECT_EQ(store_.emoji(russian, "Russian"), flagUA);
  // Another writer of the same file (another instance of the program).
  UserDefaults other(file());
  // Written behind the store's back; the store must see it without being rebuilt.
  ASSERT_TRUE(other.set(key, PlistDictionary{{russian, "KZ"}}));
  EXPECT_EQ(store_.countryCode(russian), "KZ");
  EXPECT_EQ(store_.emoji(russian, "Russian"), "\U0001F1F0\U0001F1FF");
}

// The shared store lives in the standard defaults of the running program,
// under HOME. The only test here that touches them, so that it picks the
// temporary HOME before anything else fixes the domain.
TEST(FlagChoiceStoreSharedTest, FlagUsesTheStandardDefaults) {
  test::TempDir home;
  // HOME must be set before the first call to shared(), which fixes the defaults' file for the
  // rest of the process.
  test::ScopedEnvironment homeVariable("HOME", home.path().string());
  ASSERT_EQ(FlagChoiceStore::shared().countryCode("xkb:ru"), std::nullopt);
  // Both calls return the same instance.
  ASSERT_EQ(&FlagChoiceStore::shared(), &FlagChoiceStore::shared());
  const std::filesystem::path file = UserDefaults::standard().file();
  // The standard defaults file sits under HOME in Library/Preferences.
  ASSERT_EQ(file.parent_path(), home.path() / "Library" / "Preferences");

  EXPECT_EQ(flag("xkb:ru", "Russian"), flagRU);
  FlagChoiceStore::shared().setCountry("UA", "xkb:ru");
  EXPECT_EQ(flag("xkb:ru", "Russian"), flagUA);
  // A fresh reader of the standard file sees the choice, so setCountry wrote it through.
  EXPECT_EQ(UserDefaults(file).object(key), PlistValue(PlistDictionary{{"xkb:ru", "UA"}}));
}

}  // namespace
}  // namespace vexilo
