/*
 * Reads GNOME's list of input sources and its most-recently-used list through GSettings and turns
 * them into the program's InputSource records. GnomeSettings owns the settings object, reads both
 * keys as (type, id) pairs and forwards the backend's change signal. GnomeInputSources names each
 * pair, picks the current one from the recently-used order, and on each change compares against
 * what it last reported before telling observers. Settings are opened only after the schema and
 * its keys are found, and selecting a source is always refused.
 */
#include "platform/gnome/GnomeInputSources.h"

#include <gio/gio.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "core/UniqueCPtr.h"
#include "platform/layouts/XkbLayoutRegistry.h"

namespace vexilo::platform::gnome {

namespace {

constexpr const char* kSourcesKey = "sources";
constexpr const char* kMruSourcesKey = "mru-sources";
constexpr const char* kPerWindowKey = "per-window";

using SchemaPtr = UniqueCPtr<GSettingsSchema, &g_settings_schema_unref>;
using VariantPtr = UniqueCPtr<GVariant, &g_variant_unref>;

// Wraps g_object_unref in a noexcept function so that it can serve as the deleter of SettingsPtr.
void unrefObject(gpointer object) noexcept {
  g_object_unref(object);
}
using SettingsPtr = UniqueCPtr<GSettings, &unrefObject>;

std::string xkbIdentifier(const std::string& id) {
  // GNOME joins layout and variant with a plus: "ru+phonetic".
  std::size_t plus = id.find('+');
  if (plus == std::string::npos) {
    return "xkb:" + id;
  }
  // Only the first plus splits, so "a+b+c" becomes "xkb:a(b+c)"; an id without a plus, such as
  // "us", becomes "xkb:us".
  return "xkb:" + id.substr(0, plus) + "(" + id.substr(plus + 1) + ")";
}

// The schema's settings when it is installed with every key in `keys`;
// looked up first: GSettings ends the process on a schema or key it does
// not have, and a session may call itself GNOME without either.
SettingsPtr inputSourceSettings(std::initializer_list<const char*> keys) {
  GSettingsSchemaSource* installed = g_settings_schema_source_get_default();
  if (installed == nullptr) {
    return nullptr;
  }
  // TRUE also searches the parent sources of the default source; the lookup reference is released
  // when `schema` goes out of scope.
  SchemaPtr schema(g_settings_schema_source_lookup(installed, kInputSourcesSchema, TRUE));
  if (!schema) {
    return nullptr;
  }
  for (const char* key : keys) {
    if (!g_settings_schema_has_key(schema.get(), key)) {
      return nullptr;
    }
  }
  // Null backend and path give the default backend at the schema's own path.
  return SettingsPtr(g_settings_new_full(schema.get(), nullptr, nullptr));
}

}  // namespace

// The two keys of the input-sources schema and their change notifications.
class GnomeSettings {
 public:
  static std::unique_ptr<GnomeSettings> open() {
    // Both keys must exist; a schema without `mru-sources` yields no object, and open() then
    // returns nothing.
    SettingsPtr settings = inputSourceSettings({kSourcesKey, kMruSourcesKey});
    if (!settings) {
      return nullptr;
    }
    return std::unique_ptr<GnomeSettings>(new GnomeSettings(std::move(settings)));
  }

  ~GnomeSettings() {
    // The handler holds a raw `this`, so it is disconnected before the object goes away.
    if (handler_ != 0) {
      g_signal_handler_disconnect(settings_.get(), handler_);
    }
  }
  GnomeSettings(const GnomeSettings&) = delete;
  GnomeSettings& operator=(const GnomeSettings&) = delete;

  std::vector<GnomeSource> sources() const { return list(kSourcesKey); }
  std::vector<GnomeSource> mruSources() const { return list(kMruSourcesKey); }

  // `changed` runs on the main context after either key changed. The keys
  // are read here once more: the backend reports changes only of keys read
  // since the handler was connected.
  void onChange(std::function<void()> changed) {
    changed_ = std::move(changed);
    // The handler is connected before the reads below, so those reads count as reads made after it
    // was connected.
    handler_ = g_signal_connect(settings_.get(), "changed", G_CALLBACK(&GnomeSettings::keyChanged),
                                this);
    sources();
    mruSources();
  }

 private:
  explicit GnomeSettings(SettingsPtr settings) : settings_(std::move(settings)) {}

  static void keyChanged(GSettings*, const gchar* key, gpointer self) {
    auto& settings = *static_cast<GnomeSettings*>(self);
    // A null key is ignored. Changes to any other key of the schema, such as `per-window`, do not
    // reach `changed_`.
    if (key == nullptr) {
      return;
    }
    std::string_view name(key);
    if ((name == kSourcesKey || name == kMruSourcesKey) && settings.changed_) {
      settings.changed_();
    }
  }

  std::vector<GnomeSource> list(const char* key) const {
    std::vector<GnomeSource> entries;
    // The variant is released at return; the strings are copied into each GnomeSource first,
    // because "&s" only borrows them from the variant.
    VariantPtr value(g_settings_get_value(settings_.get(), key));
    // The schema fixes the type; a schema of another version might not.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a(ss)"))) {
      // A missing key or a value of another type gives an empty list rather than an error.
      return entries;
    }
    GVariantIter iterator;
    g_variant_iter_init(&iterator, value.get());
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iterator, "(&s&s)", &type, &id)) {
      entries.push_back({type, id});
    }
    return entries;
  }

  SettingsPtr settings_;
  std::function<void()> changed_;
  gulong handler_ = 0;
};

std::vector<std::string> gnomeSourceIdentifiers(const std::vector<GnomeSource>& sources) {
  std::vector<std::string> identifiers;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const GnomeSource& source = sources[i];
    std::string identifier =
        source.type == "xkb" ? xkbIdentifier(source.id) : source.type + ":" + source.id;
    // Example: [("xkb","us"), ("xkb","us")] gives "xkb:us" and then "xkb:us#2". The suffix is the
    // 1-based position in `sources`, not a running count.
    if (std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end()) {
      identifier += "#" + std::to_string(i + 1);
    }
    identifiers.push_back(std::move(identifier));
  }
  return identifiers;
}

std::optional<std::size_t> currentGnomeSource(const std::vector<GnomeSource>& sources,
                                              const std::vector<GnomeSource>& mruSources) {
  if (sources.empty()) {
    return std::nullopt;
  }
  // Example: with sources [us, ru] and mru [de, ru, us], de is skipped because it is not listed,
  // and ru gives 1.
  for (const GnomeSource& recent : mruSources) {
    auto found = std::find(sources.begin(), sources.end(), recent);
    if (found != sources.end()) {
      return static_cast<std::size_t>(found - sources.begin());
    }
  }
  // With no recorded switch, or none still listed, the first source is current.
  return 0;
}

std::unique_ptr<GnomeInputSources> GnomeInputSources::open(
    std::shared_ptr<const LayoutRegistry> registry, EngineNames engineNames) {
  auto settings = GnomeSettings::open();
  if (!settings) {
    return nullptr;
  }
  return std::unique_ptr<GnomeInputSources>(
      new GnomeInputSources(std::move(settings), std::move(registry), std::move(engineNames)));
}

GnomeInputSources::GnomeInputSources(std::unique_ptr<GnomeSettings> settings,
                                     std::shared_ptr<const LayoutRegistry> registry,
                                     EngineNames engineNames)
    : settings_(std::move(settings)),
      registry_(std::move(registry)),
      engineNames_(std::move(engineNames)) {
  // The baseline is taken before the handler is connected, so the first notification is compared
  // against the state at opening.
  lastSources_ = sources();
  lastCurrent_ = currentKeyboardInputSource();
  settings_->onChange([this] { settingsChanged(); });
}

GnomeInputSources::~GnomeInputSources() = default;

std::vector<InputSource> GnomeInputSources::sources() const {
  std::vector<GnomeSource> entries = settings_->sources();
  std::vector<std::string> identifiers = gnomeSourceIdentifiers(entries);
  std::vector<InputSource> result;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    InputSource source;
    // `reference` is the index into GNOME's `sources` list.
    source.reference = i;
    source.identifier = identifiers[i];
    if (entries[i].type == "xkb") {
      // GNOME's list holds codes only; the registry names the layout, and a
      // layout it does not know keeps its code, which the catalogue reads.
      source.localizedName = xkbSourceName(registry_.get(), identifiers[i], entries[i].id);
    } else {
      std::optional<std::string> name;
      if (engineNames_) {
        name = engineNames_(entries[i].id);
      }
      // Without an engine-name function, or when it knows the engine, the raw id is used.
      source.localizedName = name.value_or(entries[i].id);
    }
    result.push_back(std::move(source));
  }
  return result;
}

std::optional<InputSource> GnomeInputSources::currentKeyboardInputSource() {
  std::vector<InputSource> all = sources();
  // The keys are read a second time here; the bound below keeps a list that grew between the reads
  // from indexing past `all`.
  std::optional<std::size_t> current =
      currentGnomeSource(settings_->sources(), settings_->mruSources());
  if (!current || *current >= all.size()) {
    return std::nullopt;
  }
  return all[*current];
}

std::optional<std::vector<InputSource>> GnomeInputSources::enabledSelectableKeyboardSources() {
  // Always a list, possibly empty, and never nothing.
  return sources();
}

std::int32_t GnomeInputSources::selectInputSource(const InputSource&) {
  // GNOME offers no way to switch, so every request gets kSelectionRefused.
  return kSelectionRefused;
}

void GnomeInputSources::addObserver(void* observer, InputSourceObserverCallback callback,
                                    InputSourceNotification name) {
  observers_.add(observer, callback, name);
}

void GnomeInputSources::removeEveryObserver(void* observer) {
  observers_.removeEvery(observer);
}

void GnomeInputSources::settingsChanged() {
  std::vector<InputSource> now = sources();
  std::optional<InputSource> current = currentKeyboardInputSource();
  // Whole records are compared, so a renamed source also counts as a change.
  bool listChanged = now != lastSources_;
  bool currentChanged = current != lastCurrent_;
  lastSources_ = std::move(now);
  lastCurrent_ = std::move(current);
  // The list first: an observer of the selection reads it against the new list.
  if (listChanged) {
    observers_.post(InputSourceNotification::enabledKeyboardInputSourcesChanged);
  }
  // A changed list also posts a selection change, because the selected source's position or record
  // may now differ even when the key read the same.
  if (currentChanged || listChanged) {
    observers_.post(InputSourceNotification::selectedKeyboardInputSourceChanged);
  }
}

std::optional<DesktopPerWindowLayouts> GnomeWindowFocus::desktopPerWindowLayouts() {
  // Read each time the menu asks: the user may have changed it meanwhile.
  SettingsPtr settings = inputSourceSettings({kPerWindowKey});
  if (!settings) {
    return std::nullopt;
  }
  return DesktopPerWindowLayouts{
      .on = g_settings_get_boolean(settings.get(), kPerWindowKey) != FALSE,
      .settingPlace = "настройках клавиатуры GNOME (источники ввода для каждого окна)",
  };
}

}  // namespace vexilo::platform::gnome
