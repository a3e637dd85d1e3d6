// The layout registry's decision on the language and country of a layout,
// and how it sits in front of the catalogue's keywords and the user's choice.
// Descriptions are those of xkeyboard-config's rules (2.35), as the registry
// reports them: a variant without codes of its own carries its layout's.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flags/FlagCatalog.h"
#include "flags/FlagChoiceStore.h"
#include "flags/LayoutRecognition.h"
#include "platform/UserDefaults.h"
#include "platform/layouts/LayoutRegistry.h"
#include "tests/support/TempDir.h"

namespace vexilo {
namespace {

using platform::LayoutDescription;
using Codes = std::vector<std::string>;

LayoutDescription described(std::string english, Codes languages, Codes variantCountries,
                            Codes layoutCountries) {
  LayoutDescription d;
  d.description = english;
  d.localizedDescription = english;
  d.languages = std::move(languages);
  d.variantCountries = std::move(variantCountries);
  d.layoutCountries = std::move(layoutCountries);
  return d;
}

struct DecisionCase {
  const char* layout;
  LayoutDescription description;
  std::optional<std::string> language;  // nothing: the registry does not decide
  std::optional<std::string> country;
};

TEST(LayoutRecognitionTest, TheRegistryDecidesLanguageAndCountry) {
  const DecisionCase cases[] = {
      {"gb", described("English (UK)", {"eng"}, {}, {"GB"}), "en", "GB"},
      {"ca", described("French (Canada)", {"fra"}, {}, {"CA"}), "fr", "CA"},
      {"ca(eng)", described("English (Canada)", {"eng"}, {"CA"}, {"CA"}), "en", "CA"},
      {"ua(phonetic)", described("Ukrainian (phonetic)", {"ukr"}, {"UA"}, {"UA"}), "uk", "UA"},
      {"br", described("Portuguese (Brazil)", {"por"}, {}, {"BR"}), "pt", "BR"},
      {"at", described("German (Austria)", {"deu"}, {}, {"AT"}), "de", "AT"},
      // Swiss German has no two-letter code; German stands for it.
      {"ch", described("German (Switzerland)", {"deu", "gsw"}, {}, {"CH"}), "de", "CH"},
      {"ch(fr)", described("French (Switzerland)", {"fra"}, {"CH"}, {"CH"}), "fr", "CH"},
      // German comes first but has no Belgium; Dutch does.
      {"be", described("Belgian", {"deu", "nld", "fra"}, {}, {"BE"}), "nl", "BE"},
      // Many countries: the catalogue's order picks among them (Spain is not listed).
      {"latam",
       described("Spanish (Latin American)", {"spa"}, {},
                 {"AR", "BO", "CL", "CO", "CR", "MX", "PE", "US"}),
       "es", "MX"},
      {"ara", described("Arabic", {"ara"}, {}, {"AE", "EG", "SA", "SY"}), "ar", "SA"},
      // The rules name Albania for Armenian: no country of Armenian is
      // listed, so its own first country stands for it.
      {"am(phonetic)", described("Armenian (phonetic)", {"hye"}, {"AL"}, {"AL"}), "hy",
       std::nullopt},
      // A variant's own country before its layout's.
      {"x(y)", described("English (Irish)", {"eng"}, {"IE"}, {"GB"}), "en", "IE"},
      // Bibliographic codes are mapped as well.
      {"cz", described("Czech", {"cze"}, {}, {"CZ"}), "cs", "CZ"},
      // Languages the catalogue lacks, or none at all: not decided here.
      {"epo", described("Esperanto", {"epo"}, {}, {}), std::nullopt, std::nullopt},
      {"none", described("Nothing", {}, {}, {"US"}), std::nullopt, std::nullopt},
  };
  for (const DecisionCase& c : cases) {
    std::optional<FlagMatch> match = matchLayoutDescription(c.description);
    if (!c.language) {
      EXPECT_FALSE(match.has_value()) << c.layout;
      continue;
    }
    ASSERT_TRUE(match.has_value()) << c.layout;
    EXPECT_EQ(match->language.code, *c.language) << c.layout;
    EXPECT_EQ(match->country ? std::optional(match->country->code) : std::nullopt, c.country)
        << c.layout;
  }
}

// A registry with fixed entries, installed for one test.
class FixedRegistry final : public platform::LayoutRegistry {
 public:
  explicit FixedRegistry(std::map<std::string, LayoutDescription> entries)
      : entries_(std::move(entries)) {}
  std::optional<LayoutDescription> describe(const std::string& id) const override {
    auto found = entries_.find(id);
    if (found == entries_.end()) {
      return std::nullopt;
    }
    return found->second;
  }

 private:
  std::map<std::string, LayoutDescription> entries_;
};

class InstalledRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LayoutDescription esperanto = described("Esperanto", {"epo"}, {}, {});
    esperanto.localizedDescription = "Эсперанто";
    LayoutDescription urdu = described("Urdu (Pakistan)", {"urd"}, {}, {"PK"});
    urdu.localizedDescription = "Урду (Пакистан)";
    platform::installLayoutRegistry(
        std::make_shared<FixedRegistry>(std::map<std::string, LayoutDescription>{
            {"xkb:gb", described("English (UK)", {"eng"}, {}, {"GB"})},
            {"xkb:ua(phonetic)", described("Ukrainian (phonetic)", {"ukr"}, {"UA"}, {"UA"})},
            {"xkb:epo", esperanto},
            {"xkb:pk", urdu},
            {"xkb:gb(cymru)", described("Welsh", {"cym"}, {}, {"GB"})},
            {"xkb:ca", described("French (Canada)", {"fra"}, {}, {"CA"})},
            {"xkb:ch", described("German (Switzerland)", {"deu", "gsw"}, {}, {"CH"})},
        }));
  }
  void TearDown() override { platform::installLayoutRegistry(nullptr); }

  test::TempDir home_;
  platform::UserDefaults defaults_{home_ / "defaults.plist"};
  FlagChoiceStore store_{defaults_};
};

const std::string flagGB = "\U0001F1EC\U0001F1E7";
const std::string flagUA = "\U0001F1FA\U0001F1E6";
const std::string flagUS = "\U0001F1FA\U0001F1F8";
const std::string flagRU = "\U0001F1F7\U0001F1FA";
const std::string flagIE = "\U0001F1EE\U0001F1EA";
const std::string flagSA = "\U0001F1F8\U0001F1E6";

TEST_F(InstalledRegistryTest, RegistryFirstThenKeywords) {
  // Keywords alone would give the US flag and the Russian one.
  EXPECT_EQ(store_.emoji("xkb:gb", "English (UK)"), flagGB);
  EXPECT_EQ(store_.emoji("xkb:ua(phonetic)", "Ukrainian (phonetic)"), flagUA);
  EXPECT_EQ(FlagCatalog::languageForSource("xkb:ua(phonetic)", "Украинская (фонетическая)")->code,
            "uk");
  EXPECT_EQ(store_.country("xkb:gb", "Английская (Великобритания)")->title, "Великобритания");
  // Described, but in a language the catalogue lacks: the English
  // description's keywords, never the translated name's.
  EXPECT_EQ(store_.emoji("xkb:epo", "Esperanto"), std::string(keyboardSymbol));
  EXPECT_EQ(store_.emoji("xkb:pk", "Урду (Пакистан)"), flagSA);  // "urdu": ar without a country
  // A decided source: the name plays no part.
  EXPECT_EQ(FlagCatalog::languageForSource("xkb:gb(cymru)", "Russian")->code, "cy");
  // Not described: the keywords of the name, as without a registry.
  EXPECT_EQ(store_.emoji("xkb:ru(phonetic)", "Russian (phonetic)"), flagRU);
  EXPECT_EQ(store_.emoji("com.apple.keylayout.British", "British"), flagGB);
  EXPECT_EQ(store_.emoji(std::nullopt, "Ukrainian"), flagUA);
  // The catalogue's own match is left as it is.
  EXPECT_EQ(FlagCatalog::match("xkb:gb", "English (UK)")->language.defaultCountry().code, "US");
}

// Variants that the symbols files hold and the rules do not list take their
// layout's entry, so the same flag shows whatever the name's language; the
// keywords would give France, Germany and the US here.
TEST_F(InstalledRegistryTest, AnUnlistedVariantTakesItsLayoutsEntry) {
  struct Case {
    const char* id;
    const char* englishName;
    const char* translatedName;
    std::string flag;
  };
  const Case cases[] = {
      {"xkb:ca(fr)", "French (Canada)", "Французская (Канада)", "\U0001F1E8\U0001F1E6"},
      {"xkb:ch(de)", "German (Switzerland)", "Немецкая (Швейцария)", "\U0001F1E8\U0001F1ED"},
      {"xkb:gb(basic)", "English (UK)", "Английская (Великобритания)", flagGB},
      {"xkb:gb(basic)#2", "English (UK)", "Английская (Великобритания)", flagGB},
      // The layout's entry names no language of the catalogue: the keywords
      // of its English description, still not those of the name.
      {"xkb:epo(legacy)", "Russian", "Русская", std::string(keyboardSymbol)},
      {"xkb:pk(extra)", "Russian", "Урду", flagSA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_.emoji(c.id, c.englishName), c.flag) << c.id;
    EXPECT_EQ(store_.emoji(c.id, c.translatedName), c.flag) << c.id;
  }
  // The flag submenu is offered, with the layout's country marked.
  ASSERT_TRUE(FlagCatalog::languageForSource("xkb:ca(fr)", "Французская (Канада)").has_value());
  EXPECT_EQ(FlagCatalog::languageForSource("xkb:ca(fr)", "Французская (Канада)")->code, "fr");
  EXPECT_EQ(registryCountry("xkb:ca(fr)")->code, "CA");
  EXPECT_EQ(registryCountry("xkb:ch(de)")->code, "CH");
  // A choice belongs to the variant alone.
  store_.setCountry("BE", "xkb:ca(fr)");
  EXPECT_EQ(store_.emoji("xkb:ca(fr)", "French (Canada)"), "\U0001F1E7\U0001F1EA");
  EXPECT_EQ(store_.emoji("xkb:ca", "French (Canada)"), "\U0001F1E8\U0001F1E6");
  // Neither the variant nor its layout listed: the keywords decide, on the
  // name the platforms give untranslated then.
  EXPECT_EQ(store_.emoji("xkb:zz(basic)", "Russian"), flagRU);
  EXPECT_FALSE(registryCountry("xkb:zz(basic)").has_value());
}

TEST_F(InstalledRegistryTest, AStoredChoiceStillWins) {
  store_.setCountry("IE", "xkb:gb");
  EXPECT_EQ(store_.emoji("xkb:gb", "English (UK)"), flagIE);
  // A code outside the decided language's countries is ignored (and kept).
  store_.setCountry("RU", "xkb:ua(phonetic)");
  EXPECT_EQ(store_.emoji("xkb:ua(phonetic)", "Ukrainian (phonetic)"), flagUA);
  EXPECT_EQ(store_.countryCode("xkb:ua(phonetic)"), "RU");
  store_.setCountry(std::nullopt, "xkb:gb");
  EXPECT_EQ(store_.emoji("xkb:gb", "English (UK)"), flagGB);
}

}  // namespace
}  // namespace vexilo
