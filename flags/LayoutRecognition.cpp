/*
 * Decides a layout's language and country from the system layout registry's description, falling
 * back to the catalogue's keyword match. recognizeSource looks up registryEntry and asks
 * matchLayoutDescription; keywords are matched only when there is no entry or the catalogue has
 * none of the entry's languages. registryCountry follows the same lookup but never uses keywords,
 * and gives nothing unless the registry also names a country.
 */
#include "flags/LayoutRecognition.h"

#include <algorithm>
#include <vector>

#include "platform/text/Text.h"

namespace vexilo {

namespace {

bool lists(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Walks the language's own countries in display order, not `codes`, so the result is the
// language's earliest country that `codes` names.
std::optional<FlagCountry> firstListed(const FlagLanguage& language,
                                       const std::vector<std::string>& codes) {
  for (const FlagCountry& country : language.countries) {
    if (lists(codes, country.code)) {
      return country;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FlagMatch> matchLayoutDescription(const platform::LayoutDescription& description) {
  std::vector<FlagLanguage> candidates;
  for (const std::string& iso639 : description.languages) {
    // Languages with no two-letter code, or not in the catalogue, are skipped.
    std::optional<std::string> code = platform::twoLetterLanguageCode(iso639);
    if (!code) {
      continue;
    }
    std::optional<FlagLanguage> language = FlagCatalog::language(*code);
    if (!language) {
      continue;
    }
    // Each catalogue language is kept once, at the place the registry first lists it.
    bool seen = std::any_of(candidates.begin(), candidates.end(), [&](const FlagLanguage& known) {
      return known.code == language->code;
    });
    if (!seen) {
      candidates.push_back(std::move(*language));
    }
  }
  if (candidates.empty()) {
    return std::nullopt;
  }
  std::vector<std::string> countries = description.variantCountries;
  countries.insert(countries.end(), description.layoutCountries.begin(),
                   description.layoutCountries.end());
  // "Belgian" lists German, Dutch and French for Belgium: the language
  // that has the layout's country among its own wins over the first one.
  auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const FlagLanguage& l) {
    return firstListed(l, countries).has_value();
  });
  // For a Belgian entry listing de, nl, fr with country BE: German has no BE and Dutch does, so
  // Dutch is chosen with BE. When no candidate has a listed country, the first candidate stands
  // and the country stays empty.
  FlagMatch match{chosen != candidates.end() ? *chosen : candidates.front(), std::nullopt};
  // A country listed for the variant outranks one listed for the whole layout.
  match.country = firstListed(match.language, description.variantCountries);
  if (!match.country) {
    match.country = firstListed(match.language, description.layoutCountries);
  }
  return match;
}

std::optional<platform::LayoutDescription> registryEntry(const std::optional<std::string>& id) {
  if (!id) {
    return std::nullopt;
  }
  auto registry = platform::installedLayoutRegistry();
  if (!registry) {
    return std::nullopt;
  }
  if (std::optional<platform::LayoutDescription> exact = registry->describe(*id)) {
    return exact;
  }
  // The symbols files hold variants that the rules never list (ru(winkeys),
  // ca(fr), gb(basic)); they are still the layout's variants, made for its
  // languages and countries.
  if (std::optional<std::string> base = platform::baseLayoutIdentifier(*id)) {
    // Only one step back to the base layout is tried; if the registry lacks that too, the result
    // is nothing.
    return registry->describe(*base);
  }
  return std::nullopt;
}

std::optional<FlagMatch> recognizeSource(const std::optional<std::string>& id,
                                         const std::optional<std::string>& name) {
  if (std::optional<platform::LayoutDescription> described = registryEntry(id)) {
    if (std::optional<FlagMatch> decided = matchLayoutDescription(*described)) {
      return decided;
    }
    // The keywords are English words; the name may be a translation.
    return FlagCatalog::match(id, described->description);
  }
  // Reached without an entry, including when `id` is absent.
  return FlagCatalog::match(id, name);
}

std::optional<FlagCountry> registryCountry(const std::optional<std::string>& id) {
  std::optional<platform::LayoutDescription> described = registryEntry(id);
  if (!described) {
    return std::nullopt;
  }
  std::optional<FlagMatch> decided = matchLayoutDescription(*described);
  // A decided language with no listed country still gives nothing here.
  if (!decided || !decided->country) {
    return std::nullopt;
  }
  return decided->country;
}

}  // namespace vexilo
