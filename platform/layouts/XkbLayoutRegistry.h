// The layout registry of xkeyboard-config (its rules files, read with
// libxkbregistry) for the XKB input sources, and the translation of its
// descriptions through xkeyboard-config's message catalogue.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/layouts/LayoutRegistry.h"

struct rxkb_context;

namespace vexilo::platform {

// `english` in the user's language (LC_MESSAGES, LANGUAGE) through the
// "xkeyboard-config" message catalogue, as UTF-8; `english` itself where
// there is no translation.
std::string translatedLayoutDescription(const std::string& english);

// The name people see for the XKB source `identifier`: the registry's
// description in the user's language; else the keymap's own (English) name
// for the group, translated where the registry lists the source's layout.
// For a layout it does not list at all the name stays English: the flag is
// then recognised by the catalogue's English keywords in it, and must not
// depend on the user's language. Nothing when neither has a name.
std::optional<std::string> xkbSourceName(const LayoutRegistry* registry,
                                         const std::string& identifier,
                                         const std::string& keymapName);

class XkbLayoutRegistry final : public LayoutRegistry {
 public:
  // The rules are read on first use (about 0.1 s) and kept in a compact
  // table; the library's own copy is released at once. They come from the
  // library's default include paths: the user's own rules, then
  // xkeyboard-config's.
  XkbLayoutRegistry() = default;
  // Only the "evdev" rules (and their extras) under `includePath`/rules, so
  // that what is described does not depend on the host's xkeyboard-config.
  explicit XkbLayoutRegistry(std::filesystem::path includePath);

  std::optional<LayoutDescription> describe(const std::string& sourceIdentifier) const override;
  std::vector<LayoutSpec> layoutsDescribedAs(const std::string& description) const override;
  // Whether the rules could be read (reads them if not done yet).
  bool loaded() const;

 private:
  struct Entry {
    std::string description;
    std::vector<std::string> languages;
    std::vector<std::string> countries;
  };
  void load() const;
  void copyEntries(rxkb_context* context) const;

  std::optional<std::filesystem::path> includePath_;
  mutable std::once_flag once_;
  // Keyed "layout" and "layout(variant)"; filled once, read-only after.
  mutable std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace vexilo::platform
