/*
 * Reads xkeyboard-config's layout list through libxkbregistry into a map keyed "layout" or
 * "layout(variant)", and translates descriptions through its gettext catalogue. The first describe
 * or layoutsDescribedAs call goes through loaded, which runs load once via call_once. load creates
 * a context, copyEntries parses the rules and copies each entry, and then the context is freed and
 * the heap trimmed. After that entries_ is only read, so lookups from several threads share it
 * without further locking.
 */
#include "platform/layouts/XkbLayoutRegistry.h"

#include <libintl.h>
#include <malloc.h>
#include <xkbcommon/xkbregistry.h>

#include <memory>
#include <utility>

namespace vexilo::platform {

namespace {

constexpr const char* kTextDomain = "xkeyboard-config";
constexpr std::string_view kIdentifierPrefix = "xkb:";

struct ContextUnref {
  void operator()(rxkb_context* context) const { rxkb_context_unref(context); }
};
using ContextHandle = std::unique_ptr<rxkb_context, ContextUnref>;

// Builds the map key in the identifier's form without its prefix: ("ru", "winkeys") gives
// "ru(winkeys)" and ("us", "") gives "us".
std::string key(std::string_view layout, std::string_view variant) {
  std::string text(layout);
  if (!variant.empty()) {
    text += "(";
    text += variant;
    text += ")";
  }
  return text;
}

// Only ASCII letters change, whatever the C locale, so "gb" becomes "GB".
std::string asciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

}  // namespace

std::string translatedLayoutDescription(const std::string& english) {
  static std::once_flag codeset;
  // Whatever the locale's own character set, the caller works in UTF-8.
  std::call_once(codeset, [] { bind_textdomain_codeset(kTextDomain, "UTF-8"); });
  if (english.empty()) {
    return english;  // gettext would answer with the catalogue's header
  }
  return dgettext(kTextDomain, english.c_str());
}

std::optional<std::string> xkbSourceName(const LayoutRegistry* registry,
                                         const std::string& identifier,
                                         const std::string& keymapName) {
  // The lambda runs only when the registry has no localized description for the source.
  return localizedLayoutName(registry, identifier, [&]() -> std::optional<std::string> {
    if (keymapName.empty()) {
      return std::nullopt;
    }
    std::optional<std::string> base = baseLayoutIdentifier(identifier);
    // A variant the registry does not know still counts as listed when its base layout is known,
    // for example "xkb:ru(foo)" when "ru" is present.
    bool layoutListed = registry != nullptr &&
                        (registry->describe(identifier) || (base && registry->describe(*base)));
    if (!layoutListed) {
      return keymapName;
    }
    return translatedLayoutDescription(keymapName);
  });
}

XkbLayoutRegistry::XkbLayoutRegistry(std::filesystem::path includePath)
    : includePath_(std::move(includePath)) {}

void XkbLayoutRegistry::load() const {
  // Exotic rules are loaded too, so layouts found only in the extras are described. With an
  // include path, the default paths are turned off so that only that tree is read.
  int flags = RXKB_CONTEXT_LOAD_EXOTIC_RULES;
  if (includePath_) {
    flags |= RXKB_CONTEXT_NO_DEFAULT_INCLUDES;
  }
  // The handle unrefs the context on every early return below.
  ContextHandle context(rxkb_context_new(static_cast<rxkb_context_flags>(flags)));
  if (!context) {
    return;
  }
  // A failure here leaves entries_ empty, and since call_once has then completed, loaded() keeps
  // reporting false without trying again.
  if (includePath_ && !rxkb_context_include_path_append(context.get(), includePath_->c_str())) {
    return;
  }
  copyEntries(context.get());
  // The context is released before trimming, so its parsed data is among what the trim can give
  // back.
  context.reset();
  // Parsing the rules leaves megabytes of freed XML nodes in the heap; an
  // indicator that runs all day gives them back once.
  malloc_trim(0);
}

void XkbLayoutRegistry::copyEntries(rxkb_context* context) const {
  // A broken rules file is the host's problem: logged by the library at its
  // error level; flags then come from the catalogue's keywords alone. A
  // given include path is read by the ruleset's name, since the library's
  // default ruleset is one of its build options.
  bool parsed = includePath_ ? rxkb_context_parse(context, "evdev")
                             : rxkb_context_parse_default_ruleset(context);
  if (!parsed) {
    return;
  }
  for (rxkb_layout* layout = rxkb_layout_first(context); layout != nullptr;
       layout = rxkb_layout_next(layout)) {
    const char* name = rxkb_layout_get_name(layout);
    if (name == nullptr) {
      continue;
    }
    const char* variant = rxkb_layout_get_variant(layout);
    Entry entry;
    if (const char* description = rxkb_layout_get_description(layout)) {
      entry.description = description;
    }
    for (rxkb_iso639_code* code = rxkb_layout_get_iso639_first(layout); code != nullptr;
         code = rxkb_iso639_code_next(code)) {
      entry.languages.emplace_back(rxkb_iso639_code_get_code(code));
    }
    for (rxkb_iso3166_code* code = rxkb_layout_get_iso3166_first(layout); code != nullptr;
         code = rxkb_iso3166_code_next(code)) {
      entry.countries.push_back(asciiUpper(rxkb_iso3166_code_get_code(code)));
    }
    // The first entry wins: the base rules come before the exotic extras.
    entries_.emplace(key(name, variant != nullptr ? variant : ""), std::move(entry));
  }
}

bool XkbLayoutRegistry::loaded() const {
  // Concurrent first callers wait until the one running load finishes, which is what lets later
  // reads of entries_ go without a lock.
  std::call_once(once_, [this] { load(); });
  return !entries_.empty();
}

std::optional<LayoutDescription> XkbLayoutRegistry::describe(
    const std::string& sourceIdentifier) const {
  std::optional<XkbLayoutName> name = xkbLayoutName(sourceIdentifier);
  // Identifiers of another form are rejected before the rules are read, so they never trigger
  // loading.
  if (!name || !loaded()) {
    return std::nullopt;
  }
  auto found = entries_.find(key(name->layout, name->variant));
  if (found == entries_.end()) {
    return std::nullopt;
  }
  LayoutDescription description;
  description.description = found->second.description;
  description.localizedDescription = translatedLayoutDescription(found->second.description);
  description.languages = found->second.languages;
  if (name->variant.empty()) {
    description.layoutCountries = found->second.countries;
    return description;
  }
  description.variantCountries = found->second.countries;
  // A variant's layoutCountries come from its base layout's entry, looked up by the bare layout
  // name; they stay empty if that entry is missing.
  if (auto base = entries_.find(name->layout); base != entries_.end()) {
    description.layoutCountries = base->second.countries;
  }
  return description;
}

std::vector<LayoutSpec> XkbLayoutRegistry::layoutsDescribedAs(
    const std::string& description) const {
  std::vector<LayoutSpec> layouts;
  if (description.empty() || !loaded()) {
    return layouts;
  }
  for (const auto& [name, entry] : entries_) {
    if (entry.description != description) {
      continue;
    }
    // Each matching key is split back into layout and variant by adding the prefix and reusing
    // xkbLayoutName.
    std::optional<XkbLayoutName> parsed = xkbLayoutName(std::string(kIdentifierPrefix) + name);
    if (parsed) {
      layouts.push_back({parsed->layout, parsed->variant});
    }
  }
  return layouts;
}

}  // namespace vexilo::platform
