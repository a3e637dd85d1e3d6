// The registry as the system installs it (xkb-data's rules files and message
// catalogues, installed by scripts/install-deps.sh), and the flags it gives.

#include <gtest/gtest.h>
#include <locale.h>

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

TEST(XkbLayoutNameTest, IdentifiersOfTheInputSources) {
  struct Case {
    const char* identifier;
    std::optional<XkbLayoutName> name;
  };
  const Case cases[] = {
      {"xkb:us", XkbLayoutName{"us", ""}},
      {"xkb:ua(phonetic)", XkbLayoutName{"ua", "phonetic"}},
      {"xkb:us#3", XkbLayoutName{"us", ""}},
      {"xkb:ca(eng)#2", XkbLayoutName{"ca", "eng"}},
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
  }
}

class XkbLayoutRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!registry_->loaded()) {
      GTEST_SKIP() << "no XKB rules files (xkb-data; scripts/install-deps.sh installs it)";
    }
  }
  static inline std::shared_ptr<XkbLayoutRegistry> registry_ =
      std::make_shared<XkbLayoutRegistry>();
};

TEST_F(XkbLayoutRegistryTest, DescribesLayoutsAndVariants) {
  auto gb = registry_->describe("xkb:gb");
  ASSERT_TRUE(gb.has_value());
  EXPECT_EQ(gb->description, "English (UK)");
  EXPECT_EQ(gb->languages, std::vector<std::string>{"eng"});
  EXPECT_TRUE(gb->variantCountries.empty());
  EXPECT_EQ(gb->layoutCountries, std::vector<std::string>{"GB"});

  // A repeated layout's identifier; a variant without codes of its own.
  auto phonetic = registry_->describe("xkb:ua(phonetic)#2");
  ASSERT_TRUE(phonetic.has_value());
  EXPECT_EQ(phonetic->description, "Ukrainian (phonetic)");
  EXPECT_EQ(phonetic->languages, std::vector<std::string>{"ukr"});
  EXPECT_EQ(phonetic->layoutCountries, std::vector<std::string>{"UA"});

  auto canadian = registry_->describe("xkb:ca(eng)");
  ASSERT_TRUE(canadian.has_value());
  EXPECT_EQ(canadian->languages, std::vector<std::string>{"eng"});
  EXPECT_EQ(canadian->layoutCountries, std::vector<std::string>{"CA"});

  for (const char* unknown : {"xkb:group3", "xkb:zz", "xkb:us(nosuchvariant)", "ru"}) {
    EXPECT_FALSE(registry_->describe(unknown).has_value()) << unknown;
  }
}

// The expected flags of common layouts (the same table runs end to end
// under Xvfb in desktop_e2e_tests).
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

TEST_F(XkbLayoutRegistryTest, NamesInTheUsersLanguage) {
  {
    EnvironmentLocale russian("ru_RU.UTF-8");
    if (!russian.applied()) {
      GTEST_SKIP() << "the ru_RU.UTF-8 locale is not generated (scripts/install-deps.sh does it)";
    }
    EXPECT_EQ(registry_->describe("xkb:gb")->localizedDescription, "Английская (Великобритания)");
    EXPECT_EQ(registry_->describe("xkb:ua(phonetic)")->localizedDescription,
              "Украинская (фонетическая)");
    EXPECT_EQ(registry_->describe("xkb:de")->localizedDescription, "Немецкая");
    EXPECT_EQ(translatedLayoutDescription("German"), "Немецкая");
    // No translation: the English text itself.
    EXPECT_EQ(translatedLayoutDescription("Not a layout of xkeyboard-config"),
              "Not a layout of xkeyboard-config");
    EXPECT_EQ(translatedLayoutDescription(""), "");
  }
  {
    EnvironmentLocale plain("C");
    EXPECT_EQ(registry_->describe("xkb:gb")->localizedDescription, "English (UK)");
    EXPECT_EQ(translatedLayoutDescription("German"), "German");
  }
}

}  // namespace
}  // namespace vexilo::platform
