#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "flags/FlagCatalog.h"

namespace vexilo {
namespace {

using Text = std::optional<std::string>;

// Flag texts spelled out by code point, independent of the code under test.
const std::string flagRU = "\U0001F1F7\U0001F1FA";
const std::string flagGB = "\U0001F1EC\U0001F1E7";

struct MatchCase {
  const char* name;
  Text id;
  Text sourceName;
  // Expected language; nothing when the source must not be recognised.
  Text language;
  // Expected country code; nothing when the match must carry no country.
  Text country;
  Text countryTitle = std::nullopt;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}

class FlagCatalogMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FlagCatalogMatchTest, RecognisesLanguageAndCountry) {
  const MatchCase& c = GetParam();
  std::optional<FlagMatch> found = FlagCatalog::match(c.id, c.sourceName);
  std::optional<FlagLanguage> language = FlagCatalog::languageForSource(c.id, c.sourceName);
  if (!c.language) {
    EXPECT_FALSE(found.has_value());
    EXPECT_FALSE(language.has_value());
    return;
  }
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->language.code, *c.language);
  // The match hands out the catalogue's own entry, countries and all.
  EXPECT_EQ(FlagCatalog::language(*c.language), found->language);
  EXPECT_EQ(language, found->language);
  if (!c.country) {
    EXPECT_FALSE(found->country.has_value()) << found->country->code;
    return;
  }
  ASSERT_TRUE(found->country.has_value());
  EXPECT_EQ(found->country->code, *c.country);
  if (c.countryTitle) {
    EXPECT_EQ(found->country->title, *c.countryTitle);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FlagCatalogMatchTest,
    ::testing::Values(
        MatchCase{"Russian", "com.apple.keylayout.Russian", "Russian", "ru", "RU", "Россия"},
        // "canadian" is found, but "canadianfrench" comes first when present.
        MatchCase{"CanadianCSA", "com.apple.keylayout.Canadian-CSA", std::nullopt, "en", "CA",
                  "Канада"},
        MatchCase{"CanadianFrench", "com.apple.keylayout.CanadianFrench-PC", std::nullopt, "fr",
                  "CA", "Канада"},
        MatchCase{"SwissGermanBeforeGerman", "com.apple.keylayout.SwissGerman", "Swiss German",
                  "de", "CH", "Швейцария"},
        MatchCase{"ABC", "com.apple.keylayout.ABC", "ABC", "en", "US", "США"},
        MatchCase{"PinyinBeforeAbc", "com.apple.inputmethod.SCIM.ITABC", "Pinyin - Simplified",
                  "zh", "CN", "Китай"},
        MatchCase{"RussianBeforePhonetic", "com.apple.keylayout.Russian-Phonetic", std::nullopt,
                  "ru", "RU"},
        MatchCase{"KeylayoutUS", "com.apple.keylayout.US", "U.S.", "en", "US"},
        // PK is not a country of ar: the language alone is recognised.
        MatchCase{"UrduHasNoCountry", "com.apple.keylayout.Urdu", "Urdu", "ar", std::nullopt},
        MatchCase{"WelshIsGBTitledWales", "com.apple.keylayout.Welsh", std::nullopt, "cy", "GB",
                  "Уэльс"},
        // Irish layouts stand for English in Ireland; nothing yields ga.
        MatchCase{"IrishIsEnglish", "com.apple.keylayout.Irish", "Irish", "en", "IE", "Ирландия"},
        MatchCase{"NameAloneSuffices", std::nullopt, "German", "de", "DE", "Германия"},
        MatchCase{"KeywordInsideLongerWord", "com.apple.keylayout.Brazilian-ABNT2", std::nullopt,
                  "pt", "BR"},
        MatchCase{"UpperCase", "RUSSIAN", std::nullopt, "ru", "RU"},
        // U+212A KELVIN SIGN lower-cases to "k" under the Unicode mapping, which
        // an ASCII-only lower-casing would miss.
        MatchCase{"UnicodeLowerCasing", std::nullopt, "\u212AAZAKH", "kk", "KZ"},
        MatchCase{"LinuxRussian", "xkb:ru", "Russian", "ru", "RU"},
        MatchCase{"LinuxEnglishUS", "xkb:us", "English (US)", "en", "US"},
        MatchCase{"LinuxEnglishUKReadsAsEnglish", "xkb:gb", "English (UK)", "en", "US"},
        MatchCase{"BothAbsent", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        MatchCase{"BothEmpty", "", "", std::nullopt, std::nullopt},
        MatchCase{"SpacesTabsAndNoBreakSpace", "  \t", "\u00A0\u3000 ", std::nullopt, std::nullopt},
        MatchCase{"NoKeyword", "com.example.inputmethod.Xyz", std::nullopt, std::nullopt,
                  std::nullopt},
        // A keyword split between identifier and name does not count.
        MatchCase{"NotAcrossTheSeparator", "com.example.Rus", "sian", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlagCatalogTest, LanguageByCodeIsExact) {
  std::optional<FlagLanguage> ru = FlagCatalog::language("ru");
  ASSERT_TRUE(ru.has_value());
  EXPECT_EQ(ru->code, "ru");
  EXPECT_EQ(ru->defaultCountry().code, "RU");
  EXPECT_EQ(ru->defaultCountry().title, "Россия");
  EXPECT_EQ(ru->defaultCountry().emoji(), flagRU);
  for (const char* code : {"RU", "xx", "", "ru "}) {
    EXPECT_FALSE(FlagCatalog::language(code).has_value()) << '"' << code << '"';
  }
}

TEST(FlagCatalogTest, SameCountryKeepsEachLanguagesTitle) {
  auto cy = FlagCatalog::language("cy");
  auto en = FlagCatalog::language("en");
  auto es = FlagCatalog::language("es");
  ASSERT_TRUE(cy && en && es);
  EXPECT_EQ(cy->defaultCountry(), (FlagCountry{"GB", "Уэльс"}));
  EXPECT_EQ(cy->defaultCountry().emoji(), flagGB);
  EXPECT_EQ(en->countries.at(1), (FlagCountry{"GB", "Великобритания"}));
  EXPECT_EQ(es->countries.back(), (FlagCountry{"US", "США (исп.)"}));
}

// What the rest of the program relies on: unique codes (lookups take the
// first), a first country for every language, and a drawable flag for every
// country.
TEST(FlagCatalogTest, EveryLanguageHasAFirstCountryWithAFlag) {
  std::set<std::string> codes;
  for (const FlagLanguage& language : FlagCatalog::languages()) {
    SCOPED_TRACE(language.code);
    EXPECT_TRUE(codes.insert(language.code).second);
    ASSERT_FALSE(language.countries.empty());
    for (const FlagCountry& country : language.countries) {
      ASSERT_EQ(country.code.size(), 2u);
      EXPECT_FALSE(country.title.empty());
      const std::string flag = country.emoji();
      // Two regional indicator symbols, four UTF-8 bytes each, starting F0 9F 87.
      ASSERT_EQ(flag.size(), 8u) << country.code;
      EXPECT_EQ(flag.substr(0, 3), "\xF0\x9F\x87");
      EXPECT_EQ(flag.substr(4, 3), "\xF0\x9F\x87");
    }
  }
}

struct EmojiCase {
  const char* name;
  std::string code;
  std::string flag;
};

void PrintTo(const EmojiCase& c, std::ostream* os) {
  *os << c.name;
}

class FlagEmojiTest : public ::testing::TestWithParam<EmojiCase> {};

TEST_P(FlagEmojiTest, ShiftsUpperCasedCodeOntoRegionalIndicators) {
  EXPECT_EQ((FlagCountry{GetParam().code, ""}.emoji()), GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FlagEmojiTest,
    ::testing::Values(EmojiCase{"RU", "RU", "\U0001F1F7\U0001F1FA"},
                      EmojiCase{"LowerCaseRu", "ru", "\U0001F1F7\U0001F1FA"},
                      EmojiCase{"Kosovo", "XK", "\U0001F1FD\U0001F1F0"}, EmojiCase{"Empty", "", ""},
                      // Nothing checks for letters: a digit lands below the indicators.
                      EmojiCase{"Digit", "1", "\U0001F1D6"},
                      // The full upper-case mapping turns one character into two.
                      EmojiCase{"SharpS", "\u00DF", "\U0001F1F8\U0001F1F8"},
                      // U+F0E5A shifts exactly onto U+10FFFF, still a code point.
                      EmojiCase{"LastCodePoint", "\U000F0E5A", "\U0010FFFF"},
                      // One character past the last code point spoils the whole flag.
                      EmojiCase{"PastLastCodePoint", "A\U000F0E5B", "\u2328\uFE0F"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexilo
