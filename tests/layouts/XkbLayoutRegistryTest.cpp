// The registry over a rules fixture of our own (tests/data/xkb) and the flags
// it gives; one smoke test reads the rules and message catalogues that the
// system installs (xkb-data, installed by scripts/install-deps.sh).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flags/FlagCatalog.h"
#include "flags/FlagChoiceStore.h"
#include "platform/UserDefaults.h"
#include "platform/layouts/XkbLayoutRegistry.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace vexilo::platform {
namespace {

// Rules of our own, worded for the tests: no catalogue translates their
// descriptions, and none of them is one of the host's.
const std::filesystem::path kFixtureRules = std::filesystem::path(VEXILO_TEST_DATA_DIR) / "xkb";

TEST(XkbLayoutNameTest, IdentifiersOfTheInputSources) {
  struct Case {
    const char* identifier;
    std::optional<XkbLayoutName> name;
    std::optional<std::string> base = std::nullopt;  // the variant's layout
  };
  const Case cases[] = {
      {"xkb:us", XkbLayoutName{"us", ""}},
      {"xkb:ua(phonetic)", XkbLayoutName{"ua", "phonetic"}, "xkb:ua"},
      {"xkb:us#3", XkbLayoutName{"us", ""}},
      {"xkb:ca(eng)#2", XkbLayoutName{"ca", "eng"}, "xkb:ca"},
      {"xkb:group3", XkbLayoutName{"group3", ""}},
      {"xkb:", std::nullopt},
      {"xkb:us()", std::nullopt},
      {"xkb:us(intl", std::nullopt},
      {"xkb:(intl)", std::nullopt},
      {"us", std::nullopt},
      {"com.apple.keylayout.US", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xkbLayoutName(c.identifier), c.name) << c.identifier;
    EXPECT_EQ(baseLayoutIdentifier(c.identifier), c.base) << c.identifier;
  }
}

// The program's locale comes from the environment (setlocale(LC_ALL, ""),
// which the toolkit calls at start); this scope does the same and puts the
// C locale back afterwards.
class EnvironmentLocale {
 public:
  explicit EnvironmentLocale(const char* lang)
      : lang_("LANG", lang),
        all_("LC_ALL", nullptr),
        messages_("LC_MESSAGES", nullptr),
        language_("LANGUAGE", nullptr) {
    applied_ = ::setlocale(LC_ALL, "") != nullptr;
  }
  ~EnvironmentLocale() { ::setlocale(LC_ALL, "C"); }
  bool applied() const { return applied_; }

 private:
  test::ScopedEnvironment lang_, all_, messages_, language_;
  bool applied_ = false;
};

constexpr const char* kRussianLocale = "ru_RU.UTF-8";
constexpr const char* kNoRussianLocale =
    "the ru_RU.UTF-8 locale is not generated (scripts/install-deps.sh does it)";

class XkbLayoutRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(registry_->loaded()) << kFixtureRules; }
  std::shared_ptr<XkbLayoutRegistry> registry_ = std::make_shared<XkbLayoutRegistry>(kFixtureRules);
};

// An entry as describe() gives it in the C locale, where the description is
// its own translation.
LayoutDescription entry(const std::string& description, std::vector<std::string> languages,
                        std::vector<std::string> variantCountries,
                        std::vector<std::string> layoutCountries) {
  return {description, description, std::move(languages), std::move(variantCountries),
          std::move(layoutCountries)};
}

TEST_F(XkbLayoutRegistryTest, DescribesLayoutsAndVariants) {
  struct Case {
    const char* identifier;
    LayoutDescription expected;
  };
  const Case cases[] = {
      {"xkb:gb", entry("English (British)", {"eng"}, {}, {"GB"})},
      {"xkb:be", entry("Belgian (three languages)", {"deu", "nld", "fra"}, {}, {"BE"})},
      // A variant without codes of its own has its layout's; a repeated
      // layout's identifier names the same entry.
      {"xkb:ua(phonetic)#2", entry("Ukrainian (sound-alike)", {"ukr"}, {"UA"}, {"UA"})},
      // Variants with languages, or languages and countries, of their own.
      {"xkb:ca(eng)", entry("English (Canadian)", {"eng"}, {"CA"}, {"CA"})},
      {"xkb:gb(gla)", entry("Gaelic (Scottish)", {"eng", "gla"}, {"GB", "CA"}, {"GB"})},
      // A layout with no countries at all.
      {"xkb:epo", entry("Esperanto (standard)", {"epo"}, {}, {})},
      // Listed only by the exotic extras, under a layout of the main file.
      {"xkb:ru(chu)", entry("Church Slavonic (extras)", {"chu"}, {"RU"}, {"RU"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registry_->describe(c.identifier), c.expected) << c.identifier;
  }

  // "de(neo)" is in every xkeyboard-config, not in the fixture: nothing of
  // the host's rules is read.
  for (const char* unknown :
       {"xkb:group3", "xkb:zz", "xkb:us(nosuchvariant)", "xkb:de(neo)", "ru", "xkb:us()"}) {
    EXPECT_FALSE(registry_->describe(unknown).has_value()) << unknown;
  }
}

TEST_F(XkbLayoutRegistryTest, LayoutsByTheirExactEnglishDescription) {
  auto described = [&](const std::string& description) {
    std::vector<std::string> names;
    for (const LayoutSpec& entry : registry_->layoutsDescribedAs(description)) {
      names.push_back(entry.variant.empty() ? entry.layout
                                            : entry.layout + "(" + entry.variant + ")");
    }
    return names;
  };
  EXPECT_EQ(described("English (American)"), std::vector<std::string>{"us"});
  EXPECT_EQ(described("Ukrainian (sound-alike)"), std::vector<std::string>{"ua(phonetic)"});
  EXPECT_EQ(described("Serbian (either script)"), (std::vector<std::string>{"rs", "rs(latin)"}));
  for (const char* none : {"english (american)", "English (American) ", "English", ""}) {
    EXPECT_TRUE(described(none).empty()) << none;
  }
}

// The expected flags of common layouts; the same table runs end to end under
// Xvfb in desktop_e2e_tests, with the system's rules. The names are those the
// input sources show there (xkeyboard-config's); the registry's entry decides
// before them.
TEST_F(XkbLayoutRegistryTest, FlagsOfCommonLayouts) {
  struct Case {
    const char* identifier;
    const char* englishName;
    const char* flag;
  };
  const Case cases[] = {
      {"xkb:us", "English (US)", "🇺🇸"},
      {"xkb:gb", "English (UK)", "🇬🇧"},
      {"xkb:ie", "Irish", "🇮🇪"},
      {"xkb:ca", "French (Canada)", "🇨🇦"},
      {"xkb:ca(eng)", "English (Canada)", "🇨🇦"},
      {"xkb:ru", "Russian", "🇷🇺"},
      {"xkb:ru(phonetic)", "Russian (phonetic)", "🇷🇺"},
      {"xkb:ua", "Ukrainian", "🇺🇦"},
      {"xkb:ua(phonetic)", "Ukrainian (phonetic)", "🇺🇦"},
      {"xkb:by", "Belarusian", "🇧🇾"},
      {"xkb:kz", "Kazakh", "🇰🇿"},
      {"xkb:bg(phonetic)", "Bulgarian (traditional phonetic)", "🇧🇬"},
      {"xkb:am(phonetic)", "Armenian (phonetic)", "🇦🇲"},
      {"xkb:br", "Portuguese (Brazil)", "🇧🇷"},
      {"xkb:pt", "Portuguese", "🇵🇹"},
      {"xkb:de", "German", "🇩🇪"},
      {"xkb:at", "German (Austria)", "🇦🇹"},
      {"xkb:ch", "German (Switzerland)", "🇨🇭"},
      {"xkb:ch(fr)", "French (Switzerland)", "🇨🇭"},
      {"xkb:be", "Belgian", "🇧🇪"},
      {"xkb:fr", "French", "🇫🇷"},
      {"xkb:latam", "Spanish (Latin American)", "🇲🇽"},
      {"xkb:es", "Spanish", "🇪🇸"},
      {"xkb:il", "Hebrew", "🇮🇱"},
      {"xkb:gr", "Greek", "🇬🇷"},
      {"xkb:tr", "Turkish", "🇹🇷"},
      {"xkb:pl", "Polish", "🇵🇱"},
      {"xkb:cz", "Czech", "🇨🇿"},
      {"xkb:jp", "Japanese", "🇯🇵"},
      {"xkb:ara", "Arabic", "🇸🇦"},
      {"xkb:epo", "Esperanto", "⌨️"},
      // Variants in the symbols files that the rules do not list.
      {"xkb:ru(winkeys)", "Russian", "🇷🇺"},
      {"xkb:de(basic)", "German", "🇩🇪"},
      {"xkb:us(basic)", "English (US)", "🇺🇸"},
      {"xkb:gb(basic)", "English (UK)", "🇬🇧"},
      {"xkb:fr(basic)", "French", "🇫🇷"},
      {"xkb:pt(basic)", "Portuguese", "🇵🇹"},
      {"xkb:be(basic)", "Belgian", "🇧🇪"},
      {"xkb:ch(de)", "German (Switzerland)", "🇨🇭"},
      {"xkb:ca(fr)", "French (Canada)", "🇨🇦"},
  };
  installLayoutRegistry(registry_);
  test::TempDir home;
  UserDefaults defaults(home / "defaults.plist");
  FlagChoiceStore store(defaults);
  for (const Case& c : cases) {
    EXPECT_EQ(store.emoji(c.identifier, c.englishName), c.flag) << c.identifier;
  }
  // The flag submenu's list and its check mark.
  EXPECT_EQ(FlagCatalog::languageForSource("xkb:gb", "English (UK)")->code, "en");
  EXPECT_EQ(store.country("xkb:gb", "English (UK)")->title, "Великобритания");
  auto ukrainian = FlagCatalog::languageForSource("xkb:ua(phonetic)", "Ukrainian (phonetic)");
  ASSERT_TRUE(ukrainian.has_value());
  EXPECT_EQ(ukrainian->code, "uk");
  installLayoutRegistry(nullptr);
}

// An XKB source's name: its entry's description; else the keymap's own
// name for the group, translated where the rules list the layout, and left
// in English where they do not, for the keywords that then decide its flag.
TEST_F(XkbLayoutRegistryTest, SourceNamesInTheUsersLanguageWhereTheLayoutIsListed) {
  EXPECT_EQ(xkbSourceName(registry_.get(), "xkb:gb", "English (UK)"), "English (British)");
  EXPECT_EQ(xkbSourceName(registry_.get(), "xkb:ru(winkeys)", "Russian"), "Russian");
  EXPECT_EQ(xkbSourceName(registry_.get(), "xkb:zz", "Russian"), "Russian");
  EXPECT_EQ(xkbSourceName(registry_.get(), "xkb:zz", ""), std::nullopt);
  EXPECT_EQ(xkbSourceName(nullptr, "xkb:ru", "Russian"), "Russian");

  EnvironmentLocale russian(kRussianLocale);
  if (!russian.applied()) {
    GTEST_SKIP() << kNoRussianLocale;
  }
  // xkeyboard-config's catalogue has always translated "Russian".
  const std::string translated = translatedLayoutDescription("Russian");
  ASSERT_NE(translated, "Russian");
  EXPECT_EQ(xkbSourceName(registry_.get(), "xkb:ru(winkeys)", "Russian"), translated);
  EXPECT_EQ(xkbSourceName(registry_.get(), "xkb:zz", "Russian"), "Russian");
  EXPECT_EQ(xkbSourceName(registry_.get(), "xkb:gb", "English (UK)"), "English (British)");
}

// The fixture's descriptions have no translation: in any language they stay
// as the rules give them.
TEST_F(XkbLayoutRegistryTest, UntranslatedDescriptionsStayInEnglish) {
  EnvironmentLocale russian(kRussianLocale);
  if (!russian.applied()) {
    GTEST_SKIP() << kNoRussianLocale;
  }
  auto phonetic = registry_->describe("xkb:ua(phonetic)");
  ASSERT_TRUE(phonetic.has_value());
  EXPECT_EQ(phonetic->localizedDescription, "Ukrainian (sound-alike)");
  EXPECT_EQ(translatedLayoutDescription("Not a layout of xkeyboard-config"),
            "Not a layout of xkeyboard-config");
  // gettext would answer an empty text with the catalogue's header.
  EXPECT_EQ(translatedLayoutDescription(""), "");
}

// The system's own rules and catalogues, through the default include paths:
// only what every xkeyboard-config release keeps is asserted, since their
// wording changes between releases.
TEST(InstalledXkbRulesTest, CommonLayoutsAreThereAndTranslated) {
  XkbLayoutRegistry registry;
  if (!registry.loaded()) {
    GTEST_SKIP() << "no XKB rules files (xkb-data; scripts/install-deps.sh installs it)";
  }
  struct Case {
    const char* identifier;
    const char* language;
    const char* country;
  };
  for (const Case& c : {Case{"xkb:us", "eng", "US"}, Case{"xkb:ru", "rus", "RU"}}) {
    auto described = registry.describe(c.identifier);
    ASSERT_TRUE(described.has_value()) << c.identifier;
    EXPECT_FALSE(described->description.empty()) << c.identifier;
    EXPECT_EQ(described->localizedDescription, described->description) << c.identifier;
    EXPECT_THAT(described->languages, ::testing::Contains(c.language)) << c.identifier;
    EXPECT_THAT(described->layoutCountries, ::testing::Contains(c.country)) << c.identifier;
  }

  EnvironmentLocale russian(kRussianLocale);
  if (!russian.applied()) {
    GTEST_SKIP() << kNoRussianLocale;
  }
  // xkeyboard-config has always carried a Russian name for its Russian
  // layout, whatever its wording.
  auto ru = registry.describe("xkb:ru");
  ASSERT_TRUE(ru.has_value());
  EXPECT_FALSE(ru->localizedDescription.empty());
  EXPECT_NE(ru->localizedDescription, ru->description);
  EXPECT_EQ(translatedLayoutDescription(ru->description), ru->localizedDescription);
}

}  // namespace
}  // namespace vexilo::platform
