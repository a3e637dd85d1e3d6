#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <string>

#include "platform/text/Text.h"

namespace vexilo::platform {
namespace {

TEST(TextTest, CaseMappingIgnoresTheDefaultLocale) {
  // Under Turkish rules "I" lowers to a dotless i and "i" uppers to a dotted
  // capital; fixed keys must not depend on that.
  UErrorCode status = U_ZERO_ERROR;
  uloc_setDefault("tr_TR", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(lowercased("TURKISH"), "turkish");
  EXPECT_EQ(uppercased("fi"), "FI");
  uloc_setDefault("en_US", &status);
}

TEST(TextTest, FullMappingsBeyondAscii) {
  EXPECT_EQ(lowercased("РУССКАЯ Ёлка"), "русская ёлка");
  EXPECT_EQ(uppercased("stra\u00DFe"), "STRASSE");
  EXPECT_EQ(lowercased("\u212A"), "k");
  // Final sigma depends on its context.
  EXPECT_EQ(lowercased("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
  EXPECT_EQ(lowercased(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(lowercased("A\xFF"
                       "B"),
            "a\uFFFDb");
}

TEST(TextTest, TrimmingRemovesOnlySpaceSeparatorsAndTabs) {
  EXPECT_EQ(trimmingSpacesAndTabs(" \t\u00A0\u2003x y\u3000\t "), "x y");
  EXPECT_EQ(trimmingSpacesAndTabs("\u00A0 \t"), "");
  EXPECT_EQ(trimmingSpacesAndTabs(""), "");
  EXPECT_EQ(trimmingSpacesAndTabs("\n x \r"), "\n x \r");
  // Zero width space is a format character, not a space separator.
  EXPECT_EQ(trimmingSpacesAndTabs("\u200B"), "\u200B");
  EXPECT_EQ(trimmingSpacesAndTabs(" \xFF "), "\xFF");
}

TEST(TextTest, ScalarsRoundTripAndRepairIllFormedInput) {
  EXPECT_EQ(scalars("a\u0416\U0001F1F7"), U"a\u0416\U0001F1F7");
  EXPECT_EQ(utf8(U"a\u0416\U0001F1F7"), "a\u0416\U0001F1F7");
  // A lone continuation byte and a truncated sequence.
  EXPECT_EQ(scalars("\x80"
                    "a\xE2\x82"),
            U"\uFFFDa\uFFFD");
  EXPECT_EQ(utf8(std::u32string{0xD800, 0x110000, 0x10FFFF}), "\uFFFD\uFFFD\U0010FFFF");
}

TEST(TextTest, TwoLetterLanguageCodes) {
  struct Case {
    const char* given;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // Terminology, bibliographic and two-letter forms (the layout registry uses all).
      {"ukr", "uk"},
      {"deu", "de"},
      {"ger", "de"},
      {"fra", "fr"},
      {"fre", "fr"},
      {"ces", "cs"},
      {"cze", "cs"},
      {"hye", "hy"},
      {"arm", "hy"},
      {"ell", "el"},
      {"kaz", "kk"},
      {"heb", "he"},
      {"eng", "en"},
      {"en", "en"},
      {"ENG", "en"},
      // Languages without a two-letter code.
      {"gsw", std::nullopt},
      {"fil", std::nullopt},
      // Not a bare code: a locale parser would read the rest as something else.
      {"", std::nullopt},
      {"e", std::nullopt},
      {"engl", std::nullopt},
      {"uk-UA", std::nullopt},
      {"uk_", std::nullopt},
      {"r-u", std::nullopt},
      {"de@", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(twoLetterLanguageCode(c.given), c.expected) << c.given;
  }
}

}  // namespace
}  // namespace vexilo::platform
