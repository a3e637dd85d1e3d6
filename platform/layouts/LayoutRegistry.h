// What the system's keyboard-layout registry says of an input source: its
// description and the languages and countries it is made for. The flag
// resolution asks it before it falls back to keywords in names.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/layouts/LayoutIdentifiers.h"

namespace vexilo::platform {

struct LayoutDescription {
  // As the rules files give it, in English ("English (UK)").
  std::string description;
  // The description in the user's language, or the English one where no
  // translation exists.
  std::string localizedDescription;
  // ISO 639-2/3 codes ("eng", "ukr"), in the registry's order: the
  // variant's own, else its layout's.
  std::vector<std::string> languages;
  // ISO 3166-1 alpha-2 codes in upper case: those of the variant (its
  // layout's when it names none; empty for a plain layout) and those of its
  // layout.
  std::vector<std::string> variantCountries;
  std::vector<std::string> layoutCountries;

  friend bool operator==(const LayoutDescription&, const LayoutDescription&) = default;
};

class LayoutRegistry {
 public:
  virtual ~LayoutRegistry() = default;
  // The registry's entry for the input source with this identifier (as the
  // input sources report it); nothing when the registry does not describe it.
  // Safe to call from any thread.
  virtual std::optional<LayoutDescription> describe(const std::string& sourceIdentifier) const = 0;
  // The layouts whose English description is `description` exactly, in the
  // registry's order: a compositor that reports its layouts only by their
  // keymap names ("English (US)") is mapped back to codes through this.
  // Safe to call from any thread.
  virtual std::vector<LayoutSpec> layoutsDescribedAs(const std::string& description) const {
    (void)description;
    return {};
  }
};

// The name people see for the input source `identifier`: the registry's
// description in the user's language where `registry` has one for it; else
// whatever `fallback` gives (the session's own name for the layout, or
// nothing).
std::optional<std::string> localizedLayoutName(
    const LayoutRegistry* registry, const std::string& identifier,
    const std::function<std::optional<std::string>()>& fallback);

// The registry that flag resolution consults: installed once by the
// interactive mode before its loop runs; none otherwise (and in logic tests
// that install none), so that only the catalogue's keywords apply.
void installLayoutRegistry(std::shared_ptr<const LayoutRegistry> registry);
std::shared_ptr<const LayoutRegistry> installedLayoutRegistry();

}  // namespace vexilo::platform
