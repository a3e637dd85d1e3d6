// The input sources of a GNOME session, from GNOME's own settings
// (GSettings schema org.gnome.desktop.input-sources): `sources`, the list
// as the user ordered it, and `mru-sources`, most recently used first,
// which GNOME Shell writes when the user switches. The old `current` key is
// no longer kept up to date and is not read. Changes arrive as the settings
// backend's (dconf's) notifications, on the main context that the toolkit's
// loop runs; nothing is polled.
//
// GNOME gives programs no supported way to select a source: writing either
// key switches nothing, and the shell's own interface is not on the bus.
// Selection is refused; the desktop's shortcut switches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/InputSources.h"
#include "platform/interactive/WindowFocus.h"
#include "platform/layouts/LayoutRegistry.h"

namespace vexilo::platform::gnome {

inline constexpr const char* kInputSourcesSchema = "org.gnome.desktop.input-sources";
// GNOME Shell shows tray items (StatusNotifierItems) only through the
// AppIndicator extension; Debian's package of it.
inline constexpr const char* kTrayExtensionPackage = "gnome-shell-extension-appindicator";

// One entry of `sources` or `mru-sources`: ("xkb", "ru+phonetic"),
// ("ibus", "anthy").
struct GnomeSource {
  std::string type;
  std::string id;
  friend bool operator==(const GnomeSource&, const GnomeSource&) = default;
};

// The identifiers the other sessions give the same layouts, so that a flag
// chosen under X11 is found again here: ("xkb", "ru+phonetic") is
// "xkb:ru(phonetic)"; another kind is "<type>:<id>" ("ibus:anthy"). A
// repeated identifier gets "#<position>", as a repeated XKB group does.
std::vector<std::string> gnomeSourceIdentifiers(const std::vector<GnomeSource>& sources);

// The position in `sources` of the source in use: the first of
// `mruSources` that `sources` lists, as GNOME Shell itself picks it; the
// first source while the shell has recorded no switch. Nothing for no sources.
std::optional<std::size_t> currentGnomeSource(const std::vector<GnomeSource>& sources,
                                              const std::vector<GnomeSource>& mruSources);

// The name of an input-method engine for people, with the English name of
// its language so that the flag catalogue can recognise it ("Anthy
// (Japanese)"); nothing for an engine the installed components do not list.
using EngineNames = std::function<std::optional<std::string>(const std::string& engine)>;

class GnomeSettings;

class GnomeInputSources final : public InputSources {
 public:
  static constexpr std::int32_t kSelectionRefused = 2;

  // Nothing when the schema is not installed (not a GNOME system), which
  // the caller reports. `registry` names XKB layouts; `engineNames` the
  // other sources.
  static std::unique_ptr<GnomeInputSources> open(std::shared_ptr<const LayoutRegistry> registry,
                                                 EngineNames engineNames);
  ~GnomeInputSources() override;
  GnomeInputSources(const GnomeInputSources&) = delete;
  GnomeInputSources& operator=(const GnomeInputSources&) = delete;

  std::optional<InputSource> currentKeyboardInputSource() override;
  std::optional<std::vector<InputSource>> enabledSelectableKeyboardSources() override;
  std::int32_t selectInputSource(const InputSource& source) override;
  void addObserver(void* observer, InputSourceObserverCallback callback,
                   InputSourceNotification name) override;
  void removeEveryObserver(void* observer) override;

 private:
  GnomeInputSources(std::unique_ptr<GnomeSettings> settings,
                    std::shared_ptr<const LayoutRegistry> registry, EngineNames engineNames);
  std::vector<InputSource> sources() const;
  void settingsChanged();

  std::unique_ptr<GnomeSettings> settings_;
  std::shared_ptr<const LayoutRegistry> registry_;
  EngineNames engineNames_;
  InputSourceObservers observers_;
  // What the observers were last told of, to tell them only of changes.
  std::vector<InputSource> lastSources_;
  std::optional<InputSource> lastCurrent_;
};

// GNOME keeps a layout per window itself when the user turns it on (the
// schema's `per-window` key, "Switch input sources individually for each
// window" in its Settings), and tells programs nothing of its windows.
class GnomeWindowFocus final : public NoWindowFocus {
 public:
  std::optional<DesktopPerWindowLayouts> desktopPerWindowLayouts() override;
};

// The engines that the installed IBus components list (their XML files in
// `componentDirectory`), read once on first use.
EngineNames ibusEngineNames(std::filesystem::path componentDirectory = "/usr/share/ibus/component");

}  // namespace vexilo::platform::gnome
