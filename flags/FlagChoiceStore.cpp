#include "flags/FlagChoiceStore.h"

#include "flags/LayoutRecognition.h"

namespace vexilo {

FlagChoiceStore& FlagChoiceStore::shared() {
  static FlagChoiceStore store(platform::UserDefaults::standard());
  return store;
}

FlagChoiceStore::FlagChoiceStore(platform::UserDefaults& defaults) : defaults_(defaults) {}

FlagChoiceStore::ChoiceMap FlagChoiceStore::choices() const {
  std::optional<platform::PlistValue> stored = defaults_.object(std::string(key));
  if (!stored || !stored->dictionary()) {
    return {};
  }
  ChoiceMap map;
  for (const auto& [source, value] : *stored->dictionary()) {
    // One foreign value makes the whole entry untrustworthy (it was not
    // written by this program), so all of it counts as absent; the next
    // choice replaces it.
    if (!value.string()) {
      return {};
    }
    map.emplace(source, *value.string());
  }
  return map;
}

std::optional<std::string> FlagChoiceStore::countryCode(const std::string& source) const {
  ChoiceMap map = choices();
  auto it = map.find(source);
  if (it == map.end()) {
    return std::nullopt;
  }
  return it->second;
}

void FlagChoiceStore::setCountry(const std::optional<std::string>& code,
                                 const std::string& source) {
  ChoiceMap map = choices();
  if (code && !code->empty()) {
    map.insert_or_assign(source, *code);
  } else {
    map.erase(source);
  }
  platform::PlistDictionary dictionary;
  for (auto& [storedSource, storedCode] : map) {
    dictionary.emplace(storedSource, platform::PlistValue(storedCode));
  }
  // Written even when empty or unchanged, so that an unreadable entry is
  // replaced at once. A failed write leaves the previous choices in place;
  // no caller could do better than the next attempt.
  defaults_.set(std::string(key), platform::PlistValue(std::move(dictionary)));
}

std::string FlagChoiceStore::emoji(const std::optional<std::string>& id,
                                   const std::optional<std::string>& name) const {
  std::optional<FlagCountry> shown = country(id, name);
  if (!shown) {
    return std::string(keyboardSymbol);
  }
  return shown->emoji();
}

std::optional<FlagCountry> FlagChoiceStore::country(const std::optional<std::string>& id,
                                                    const std::optional<std::string>& name) const {
  std::optional<FlagMatch> found = recognizeSource(id, name);
  if (!found) {
    return std::nullopt;
  }
  // Choices are keyed by identifier alone; the name only helps recognition.
  if (id) {
    if (std::optional<std::string> chosen = countryCode(*id)) {
      for (const FlagCountry& candidate : found->language.countries) {
        if (candidate.code == *chosen) {
          return candidate;
        }
      }
    }
  }
  if (found->country) {
    return found->country;
  }
  return found->language.defaultCountry();
}

std::string flag(const std::optional<std::string>& id, const std::optional<std::string>& name) {
  return FlagChoiceStore::shared().emoji(id, name);
}

}  // namespace vexilo
