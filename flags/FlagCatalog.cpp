#include "flags/FlagCatalog.h"

#include <string>

#include "flags/LayoutRecognition.h"
#include "platform/text/Text.h"

namespace vexilo {

namespace {

struct Hint {
  // Lower-case ASCII without spaces, looked for anywhere in the search text.
  std::string_view keyword;
  std::string_view languageCode;
  // May name a country its language does not list ("urdu" gives PK under ar):
  // the match then has a language and no country.
  std::optional<std::string_view> countryCode;
};

// Searched from the top and the first keyword found wins, so the order
// settles sources that hold several keywords: "canadianfrench" sits above
// "canadian" and "french", and a Pinyin method whose identifier also holds
// "ABC" must be Chinese, not English.
// clang-format off
constexpr Hint hints[] = {
    {"canadianfrench", "fr", "CA"},
    {"swissfrench", "fr", "CH"},
    {"belgian", "fr", "BE"},
    {"swissgerman", "de", "CH"},
    {"austrian", "de", "AT"},
    {"brazilian", "pt", "BR"},
    {"portuguese", "pt", "PT"},
    {"latinamerican", "es", "MX"},
    {"mexican", "es", "MX"},
    {"spanish", "es", "ES"},
    {"british", "en", "GB"},
    {"australian", "en", "AU"},
    {"canadian", "en", "CA"},
    {"irish", "en", "IE"},
    {"newzealand", "en", "NZ"},
    {"russian", "ru", "RU"},
    {"phonetic", "ru", "RU"},
    {"ukrainian", "uk", "UA"},
    {"belarusian", "be", "BY"},
    {"kazakh", "kk", "KZ"},
    {"georgian", "ka", "GE"},
    {"armenian", "hy", "AM"},
    {"azerbaijani", "az", "AZ"},
    {"hebrew", "he", "IL"},
    {"arabic", "ar", "SA"},
    {"persian", "fa", "IR"},
    {"urdu", "ar", "PK"},
    {"greek", "el", "GR"},
    {"turkish", "tr", "TR"},
    {"polish", "pl", "PL"},
    {"czech", "cs", "CZ"},
    {"slovak", "sk", "SK"},
    {"slovenian", "sl", "SI"},
    {"croatian", "hr", "HR"},
    {"serbian", "sr", "RS"},
    {"bosnian", "bs", "BA"},
    {"macedonian", "mk", "MK"},
    {"bulgarian", "bg", "BG"},
    {"romanian", "ro", "RO"},
    {"hungarian", "hu", "HU"},
    {"maltese", "mt", "MT"},
    {"dutch", "nl", "NL"},
    {"italian", "it", "IT"},
    {"swedish", "sv", "SE"},
    {"norwegian", "no", "NO"},
    {"danish", "da", "DK"},
    {"finnish", "fi", "FI"},
    {"icelandic", "is", "IS"},
    {"estonian", "et", "EE"},
    {"latvian", "lv", "LV"},
    {"lithuanian", "lt", "LT"},
    {"albanian", "sq", "AL"},
    {"welsh", "cy", "GB"},
    {"japanese", "ja", "JP"},
    {"korean", "ko", "KR"},
    {"pinyin", "zh", "CN"},
    {"zhuyin", "zh", "TW"},
    {"cangjie", "zh", "HK"},
    {"simplified", "zh", "CN"},
    {"traditional", "zh", "TW"},
    {"chinese", "zh", "CN"},
    {"hindi", "hi", "IN"},
    {"bengali", "bn", "BD"},
    {"tamil", "ta", "IN"},
    {"telugu", "hi", "IN"},
    {"gujarati", "hi", "IN"},
    {"thai", "th", "TH"},
    {"vietnamese", "vi", "VN"},
    {"indonesian", "id", "ID"},
    {"malay", "ms", "MY"},
    {"french", "fr", "FR"},
    {"german", "de", "DE"},
    {"english", "en", "US"},
    {"unitedstates", "en", "US"},
    {"usextended", "en", "US"},
    {"abc", "en", "US"},
    {"keylayout.us", "en", "US"},
};
// clang-format on

}  // namespace

const std::vector<FlagLanguage>& FlagCatalog::languages() {
  // A function-local static: built once even when several threads arrive
  // first together, and never written afterwards.
  // clang-format off
  static const std::vector<FlagLanguage> table{
      {"ru", {{"RU", "Россия"}, {"BY", "Беларусь"}, {"KZ", "Казахстан"}, {"UA", "Украина"}, {"KG", "Киргизия"}}},
      {"en", {{"US", "США"}, {"GB", "Великобритания"}, {"AU", "Австралия"}, {"CA", "Канада"}, {"IE", "Ирландия"}, {"NZ", "Новая Зеландия"}, {"ZA", "ЮАР"}, {"IN", "Индия"}}},
      {"de", {{"DE", "Германия"}, {"AT", "Австрия"}, {"CH", "Швейцария"}, {"LI", "Лихтенштейн"}, {"LU", "Люксембург"}}},
      {"fr", {{"FR", "Франция"}, {"CA", "Канада"}, {"BE", "Бельгия"}, {"CH", "Швейцария"}, {"MC", "Монако"}}},
      {"es", {{"ES", "Испания"}, {"MX", "Мексика"}, {"AR", "Аргентина"}, {"CO", "Колумбия"}, {"CL", "Чили"}, {"PE", "Перу"}, {"US", "США (исп.)"}}},
      {"pt", {{"PT", "Португалия"}, {"BR", "Бразилия"}}},
      {"it", {{"IT", "Италия"}, {"CH", "Швейцария"}}},
      {"nl", {{"NL", "Нидерланды"}, {"BE", "Бельгия"}}},
      {"pl", {{"PL", "Польша"}}},
      {"cs", {{"CZ", "Чехия"}}},
      {"sk", {{"SK", "Словакия"}}},
      {"sl", {{"SI", "Словения"}}},
      {"hr", {{"HR", "Хорватия"}}},
      {"sr", {{"RS", "Сербия"}}},
      {"bs", {{"BA", "Босния и Герцеговина"}}},
      {"mk", {{"MK", "Северная Македония"}}},
      {"bg", {{"BG", "Болгария"}}},
      {"ro", {{"RO", "Румыния"}, {"MD", "Молдова"}}},
      {"hu", {{"HU", "Венгрия"}}},
      {"el", {{"GR", "Греция"}, {"CY", "Кипр"}}},
      {"tr", {{"TR", "Турция"}}},
      {"uk", {{"UA", "Украина"}}},
      {"be", {{"BY", "Беларусь"}}},
      {"ka", {{"GE", "Грузия"}}},
      {"hy", {{"AM", "Армения"}}},
      {"az", {{"AZ", "Азербайджан"}}},
      {"kk", {{"KZ", "Казахстан"}}},
      {"he", {{"IL", "Израиль"}}},
      {"ar", {{"SA", "Саудовская Аравия"}, {"AE", "ОАЭ"}, {"EG", "Египет"}, {"MA", "Марокко"}, {"DZ", "Алжир"}, {"IQ", "Ирак"}, {"JO", "Иордания"}, {"KW", "Кувейт"}, {"QA", "Катар"}, {"SY", "Сирия"}, {"TN", "Тунис"}, {"LB", "Ливан"}}},
      {"fa", {{"IR", "Иран"}, {"AF", "Афганистан"}}},
      {"hi", {{"IN", "Индия"}}},
      {"bn", {{"BD", "Бангладеш"}, {"IN", "Индия"}}},
      {"ta", {{"IN", "Индия"}, {"LK", "Шри-Ланка"}}},
      {"th", {{"TH", "Таиланд"}}},
      {"vi", {{"VN", "Вьетнам"}}},
      {"id", {{"ID", "Индонезия"}}},
      {"ms", {{"MY", "Малайзия"}}},
      {"sv", {{"SE", "Швеция"}, {"FI", "Финляндия"}}},
      {"no", {{"NO", "Норвегия"}}},
      {"da", {{"DK", "Дания"}}},
      {"fi", {{"FI", "Финляндия"}}},
      {"is", {{"IS", "Исландия"}}},
      {"et", {{"EE", "Эстония"}}},
      {"lv", {{"LV", "Латвия"}}},
      {"lt", {{"LT", "Литва"}}},
      {"sq", {{"AL", "Албания"}, {"XK", "Косово"}}},
      {"ja", {{"JP", "Япония"}}},
      {"ko", {{"KR", "Южная Корея"}}},
      {"zh", {{"CN", "Китай"}, {"TW", "Тайвань"}, {"HK", "Гонконг"}}},
      {"ga", {{"IE", "Ирландия"}}},
      {"cy", {{"GB", "Уэльс"}}},
      {"mt", {{"MT", "Мальта"}}},
  };
  // clang-format on
  return table;
}

std::optional<FlagLanguage> FlagCatalog::language(std::string_view code) {
  for (const FlagLanguage& language : languages()) {
    if (language.code == code) {
      return language;
    }
  }
  return std::nullopt;
}

std::optional<FlagMatch> FlagCatalog::match(const std::optional<std::string>& id,
                                            const std::optional<std::string>& name) {
  // Default lower-casing, not the session locale's: under a Turkish locale
  // "I" would become a dotless i and "TURKISH" would miss "turkish".
  const std::string search = platform::lowercased(id.value_or("") + " " + name.value_or(""));
  if (platform::trimmingSpacesAndTabs(search).empty()) {
    return std::nullopt;
  }
  for (const Hint& hint : hints) {
    if (search.find(hint.keyword) == std::string::npos) {
      continue;
    }
    std::optional<FlagLanguage> found = language(hint.languageCode);
    if (!found) {
      continue;
    }
    std::optional<FlagCountry> country;
    if (hint.countryCode) {
      for (const FlagCountry& candidate : found->countries) {
        if (candidate.code == *hint.countryCode) {
          country = candidate;
          break;
        }
      }
    }
    return FlagMatch{std::move(*found), std::move(country)};
  }
  return std::nullopt;
}

std::optional<FlagLanguage> FlagCatalog::languageForSource(const std::optional<std::string>& id,
                                                           const std::optional<std::string>& name) {
  std::optional<FlagMatch> found = recognizeSource(id, name);
  if (!found) {
    return std::nullopt;
  }
  return std::move(found->language);
}

std::string FlagCountry::emoji() const {
  const std::u32string letters = platform::scalars(platform::uppercased(code));
  if (letters.empty()) {
    return "";
  }
  std::u32string flag;
  for (char32_t letter : letters) {
    // Shifts A..Z onto the regional indicator symbols U+1F1E6..U+1F1FF.
    // Nothing restricts the code to letters; a character shifted past the
    // last code point has no flag form at all.
    const char32_t shifted = letter + 0x1F1A5;
    if (shifted > 0x10FFFF) {
      return std::string(keyboardSymbol);
    }
    flag.push_back(shifted);
  }
  return platform::utf8(flag);
}

}  // namespace vexilo
