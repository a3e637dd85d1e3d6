// The built-in knowledge that turns a keyboard layout into a country flag:
// languages with the countries whose flags may stand for them, and keywords
// that recognise a language (and usually a country) in a layout's identifier
// or name. It knows nothing of the user's choice; see FlagChoiceStore.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexilo {

// Shown for a layout the catalogue does not know, and for a code whose flag
// cannot be written (U+2328 U+FE0F).
inline constexpr std::string_view keyboardSymbol = "\u2328\uFE0F";

struct FlagCountry {
  // ISO 3166-1 alpha-2 in upper case; "XK" stands for Kosovo.
  std::string code;
  // Russian display name for the status menu. The same code may carry
  // different titles under different languages (GB is "Уэльс" under cy).
  std::string title;

  // The two regional indicator symbols of the code, computed on every call;
  // empty for an empty code.
  std::string emoji() const;

  friend bool operator==(const FlagCountry&, const FlagCountry&) = default;
};

struct FlagLanguage {
  // ISO 639-1 in lower case.
  std::string code;
  // Never empty; display order.
  std::vector<FlagCountry> countries;

  const FlagCountry& defaultCountry() const { return countries.front(); }

  friend bool operator==(const FlagLanguage&, const FlagLanguage&) = default;
};

// A recognised layout: its language and, when the keyword's country is one of
// that language's countries, that country.
struct FlagMatch {
  FlagLanguage language;
  std::optional<FlagCountry> country;
};

// A namespace over two constant tables; every function is pure and may be
// called from any thread.
class FlagCatalog {
 public:
  FlagCatalog() = delete;

  // Every language, in display order. Built on first use.
  static const std::vector<FlagLanguage>& languages();

  // Recognises a layout by its identifier and name (either may be absent).
  // Case does not matter; the first keyword found anywhere in "id name" wins.
  // Nothing for blank input or when no keyword occurs.
  static std::optional<FlagMatch> match(const std::optional<std::string>& id,
                                        const std::optional<std::string>& name);

  // The language the source stands for: the layout registry's choice where
  // it describes the source (see LayoutRecognition.h), else that of
  // match(id, name); nothing when neither knows it.
  static std::optional<FlagLanguage> languageForSource(const std::optional<std::string>& id,
                                                       const std::optional<std::string>& name);

  // The first language whose code equals `code` exactly (case-sensitive).
  static std::optional<FlagLanguage> language(std::string_view code);
};

}  // namespace vexilo
