// Which language and country a keyboard layout stands for. Where the system's
// layout registry describes the layout, its languages and countries decide;
// the catalogue's keywords only recognise what it does not describe.
#pragma once

#include <optional>
#include <string>

#include "flags/FlagCatalog.h"
#include "platform/layouts/LayoutRegistry.h"

namespace vexilo {

// The registry's decision for a described layout: the first of its
// languages that the catalogue has, preferring one whose catalogue countries
// include a country the registry lists; and the first of that language's
// countries that the registry lists for the variant, else for the layout
// (none: the language's first country stands for it). Nothing when the
// catalogue has none of its languages.
std::optional<FlagMatch> matchLayoutDescription(const platform::LayoutDescription& description);

// The installed registry's entry for the source with identifier `id`: its
// own, else its layout's for a variant the registry does not list. Nothing
// without a registry, or when it lists neither.
std::optional<platform::LayoutDescription> registryEntry(const std::optional<std::string>& id);

// The registry entry's decision for the source with identifier `id`; for a
// source it does not decide, the catalogue's keyword match on the
// identifier and the entry's English description; only for a source
// without an entry, on the identifier and `name` (which the platforms give
// untranslated then).
std::optional<FlagMatch> recognizeSource(const std::optional<std::string>& id,
                                         const std::optional<std::string>& name);

// The country the installed registry lists for the source, when it decides
// the source's language: the layout's own country ("gb" is Great Britain),
// which the menu marks as chosen while nothing is stored. Nothing where the
// catalogue's keywords decide, or the registry names no country.
std::optional<FlagCountry> registryCountry(const std::optional<std::string>& id);

}  // namespace vexilo
