// The user's per-layout flag choice, and the one flag text a layout shows.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "flags/FlagCatalog.h"
#include "platform/UserDefaults.h"

namespace vexilo {

// Choices live in the user defaults under `key` as a dictionary from a
// layout's identifier to a country code. A layout without an entry is on the
// automatic choice. Nothing is cached: every call reads the defaults afresh,
// so a choice made by another instance is seen at once.
class FlagChoiceStore {
 public:
  static constexpr std::string_view key = "FlagCountryByInputSource";

  // Over platform::UserDefaults::standard(); created on first use, kept for
  // the life of the process. For callers without a store of their own (the
  // free function flag() below); the indicator is handed its resolver.
  static FlagChoiceStore& shared();
  explicit FlagChoiceStore(platform::UserDefaults& defaults);

  // The stored code for the layout, as stored, whether the catalogue knows it
  // or not; nothing on the automatic choice.
  std::optional<std::string> countryCode(const std::string& source) const;

  // Stores `code` for the layout; an absent or empty code returns it to the
  // automatic choice. The whole dictionary is written back every time.
  void setCountry(const std::optional<std::string>& code, const std::string& source);

  // The flag text to show for a layout: the stored choice when it is one of
  // the recognised language's countries, else the recognised country (see
  // recognizeSource), else the language's first country; keyboardSymbol
  // for an unknown layout.
  std::string emoji(const std::optional<std::string>& id,
                    const std::optional<std::string>& name) const;
  // The country whose flag emoji() shows, with the title the menu gives it;
  // nothing for an unknown layout.
  std::optional<FlagCountry> country(const std::optional<std::string>& id,
                                     const std::optional<std::string>& name) const;

 private:
  using ChoiceMap = std::map<std::string, std::string>;

  ChoiceMap choices() const;

  platform::UserDefaults& defaults_;
};

// FlagChoiceStore::shared().emoji(id, name).
std::string flag(const std::optional<std::string>& id, const std::optional<std::string>& name);

}  // namespace vexilo
