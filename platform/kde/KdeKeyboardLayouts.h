// The keyboard layouts of a KDE Plasma Wayland session as input sources.
// KWin owns the keymap there and publishes it on the session bus as
// org.kde.keyboard, object /Layouts, interface org.kde.KeyboardLayouts:
// getLayoutsList() -> a(sss) (layout, the user's display label, the
// translated description), getLayout() -> u, setLayout(u) -> b, and the
// signals layoutChanged(u) and layoutListChanged(). KWin publishes the
// service only while more than one layout is configured; while it is absent
// and the settings name exactly one layout, that layout is the one source.
#pragma once

#include <QDBusConnection>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interactive/InputSources.h"
#include "platform/interactive/WindowFocus.h"
#include "platform/layouts/LayoutIdentifiers.h"
#include "platform/layouts/LayoutRegistry.h"

class QDBusServiceWatcher;

namespace vexilo::platform::kde {

class BusMessageRelay;

inline constexpr const char* kKeyboardService = "org.kde.keyboard";
inline constexpr const char* kKeyboardPath = "/Layouts";
inline constexpr const char* kKeyboardInterface = "org.kde.KeyboardLayouts";

// One entry of getLayoutsList().
struct KdeLayoutNames {
  std::string shortName;    // the XKB layout, "us"
  std::string displayName;  // the label the user gave it in the settings; often empty
  std::string longName;     // "English (US)", already in the user's language
  friend bool operator==(const KdeLayoutNames&, const KdeLayoutNames&) = default;
};

// The layouts of the [Layout] group of a kxkbrc file (LayoutList and
// VariantList, comma-separated, in the same order); empty when the file or
// the list is missing.
std::vector<LayoutSpec> kxkbrcLayouts(const std::filesystem::path& file);
// $XDG_CONFIG_HOME/kxkbrc, else ~/.config/kxkbrc.
std::filesystem::path defaultKxkbrcPath();
// The switching policy of the [Layout] group (SwitchMode): "Global" (the
// default, also when the file or key is missing), "Desktop", "WinClass" or
// "Window".
std::string kxkbrcSwitchMode(const std::filesystem::path& file);

// Plasma keeps a layout per window itself when its switching policy says
// so, and tells programs nothing of its windows.
class KdeWindowFocus final : public NoWindowFocus {
 public:
  explicit KdeWindowFocus(std::filesystem::path kxkbrc = defaultKxkbrcPath())
      : kxkbrc_(std::move(kxkbrc)) {}
  std::optional<DesktopPerWindowLayouts> desktopPerWindowLayouts() override;

 private:
  std::filesystem::path kxkbrc_;
};

// Identifiers as the X11 side forms them ("xkb:us", "xkb:us(dvorak)"). The
// service names no variants, so they come from `configured` when it lists
// the same layouts in the same order (it is the configuration KWin built
// the keymap from); otherwise the layouts stand without variants.
std::vector<std::string> kdeLayoutIdentifiers(const std::vector<KdeLayoutNames>& layouts,
                                              const std::vector<LayoutSpec>& configured);

// Whether org.kde.keyboard has an owner on the session bus (or on `bus`).
bool kdeKeyboardServiceAvailable();
bool kdeKeyboardServiceAvailable(const QDBusConnection& bus);

class KdeKeyboardLayouts final : public InputSources {
 public:
  // Selection statuses besides 0, as on X11: no layout with that identifier,
  // and refused (no answer, a malformed one, or false).
  static constexpr std::int32_t kUnknownIdentifier = 1;
  static constexpr std::int32_t kRefused = 2;
  // How long one call may take; KWin answers at once or is gone.
  static constexpr int kCallTimeoutMilliseconds = 1000;

  // Needs a QCoreApplication for the change signals. Names come from
  // `registry` where it describes a layout, else from the service.
  KdeKeyboardLayouts(QDBusConnection bus, std::shared_ptr<const LayoutRegistry> registry,
                     std::filesystem::path kxkbrc = defaultKxkbrcPath());
  ~KdeKeyboardLayouts() override;
  KdeKeyboardLayouts(const KdeKeyboardLayouts&) = delete;
  KdeKeyboardLayouts& operator=(const KdeKeyboardLayouts&) = delete;

  std::optional<InputSource> currentKeyboardInputSource() override;
  std::optional<std::vector<InputSource>> enabledSelectableKeyboardSources() override;
  std::int32_t selectInputSource(const InputSource& source) override;
  void addObserver(void* observer, InputSourceObserverCallback callback,
                   InputSourceNotification name) override;
  void removeEveryObserver(void* observer) override;

  // The raw answers, checked: nothing on an error, a wrong type or an empty list.
  std::optional<std::vector<KdeLayoutNames>> layoutsList() const;
  std::optional<std::uint32_t> layoutIndex() const;

 private:
  std::optional<std::vector<InputSource>> sources() const;
  std::optional<std::vector<InputSource>> singleConfiguredLayout() const;
  std::vector<InputSource> sourcesOf(const std::vector<KdeLayoutNames>& layouts) const;
  void handleSignal(const QDBusMessage& message);

  QDBusConnection bus_;
  std::shared_ptr<const LayoutRegistry> registry_;
  std::filesystem::path kxkbrc_;
  InputSourceObservers observers_;
  std::unique_ptr<BusMessageRelay> relay_;
  std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace vexilo::platform::kde
