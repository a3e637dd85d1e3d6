#include "platform/kde/KdeKeyboardLayouts.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/kde/BusMessageRelay.h"

namespace vexilo::platform::kde {

namespace {

std::string trimmed(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) {
    return {};
  }
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string> commaSeparated(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    items.push_back(trimmed(text.substr(start, comma - start)));
    if (comma == std::string::npos) {
      return items;
    }
    start = comma + 1;
  }
}

std::vector<LayoutSpec> zipLayouts(const std::string& layouts, const std::string& variants) {
  std::vector<LayoutSpec> specs;
  if (trimmed(layouts).empty()) {
    return specs;
  }
  std::vector<std::string> names = commaSeparated(layouts);
  std::vector<std::string> variantNames = commaSeparated(variants);
  for (std::size_t i = 0; i < names.size(); ++i) {
    specs.push_back({names[i], i < variantNames.size() ? variantNames[i] : std::string()});
  }
  return specs;
}

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

QDBusMessage keyboardCall(const char* method) {
  return QDBusMessage::createMethodCall(kKeyboardService, kKeyboardPath, kKeyboardInterface,
                                        method);
}

}  // namespace

namespace {

// The keys of the [Layout] group of a kxkbrc file; none when it is missing.
std::map<std::string, std::string> kxkbrcLayoutGroup(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line;
  bool inLayoutGroup = false;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line[0] == '[') {
      inLayoutGroup = line == "[Layout]";
      continue;
    }
    if (!inLayoutGroup) {
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    values[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
  }
  return values;
}

std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key) {
  auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

}  // namespace

std::vector<LayoutSpec> kxkbrcLayouts(const std::filesystem::path& file) {
  std::map<std::string, std::string> group = kxkbrcLayoutGroup(file);
  // With Use=false KWin ignores the lists and takes the keymap from the
  // environment, so they say nothing about its layouts.
  if (valueOf(group, "Use") == "false") {
    return {};
  }
  return zipLayouts(valueOf(group, "LayoutList"), valueOf(group, "VariantList"));
}

std::string kxkbrcSwitchMode(const std::filesystem::path& file) {
  std::string mode = valueOf(kxkbrcLayoutGroup(file), "SwitchMode");
  return mode.empty() ? "Global" : mode;
}

std::optional<DesktopPerWindowLayouts> KdeWindowFocus::desktopPerWindowLayouts() {
  // Read each time the menu asks: the user may have changed it meanwhile.
  return DesktopPerWindowLayouts{
      .on = kxkbrcSwitchMode(kxkbrc_) == "Window",
      .settingPlace = "настройках клавиатуры KDE Plasma (политика переключения раскладок)",
  };
}

std::filesystem::path defaultKxkbrcPath() {
  std::string config = envOrEmpty("XDG_CONFIG_HOME");
  if (!config.empty()) {
    return std::filesystem::path(config) / "kxkbrc";
  }
  return std::filesystem::path(envOrEmpty("HOME")) / ".config" / "kxkbrc";
}

std::vector<std::string> kdeLayoutIdentifiers(const std::vector<KdeLayoutNames>& layouts,
                                              const std::vector<LayoutSpec>& configured) {
  auto sameLayouts = [&layouts](const std::vector<LayoutSpec>& specs) {
    return specs.size() == layouts.size() &&
           std::equal(specs.begin(), specs.end(), layouts.begin(),
                      [](const LayoutSpec& named, const KdeLayoutNames& names) {
                        return named.layout == names.shortName;
                      });
  };
  std::vector<LayoutSpec> specs;
  if (sameLayouts(configured)) {
    specs = configured;
  } else {
    // Without usable settings KWin builds the keymap from these, as libxkbcommon does.
    std::vector<LayoutSpec> environment =
        zipLayouts(envOrEmpty("XKB_DEFAULT_LAYOUT"), envOrEmpty("XKB_DEFAULT_VARIANT"));
    if (sameLayouts(environment)) {
      specs = environment;
    } else {
      for (const KdeLayoutNames& names : layouts) {
        specs.push_back({names.shortName, ""});
      }
    }
  }
  return layoutIdentifiers(specs, static_cast<int>(layouts.size()));
}

bool kdeKeyboardServiceAvailable(const QDBusConnection& bus) {
  if (!bus.isConnected()) {
    return false;
  }
  QDBusConnectionInterface* daemon = bus.interface();
  if (daemon == nullptr) {
    return false;
  }
  QDBusReply<bool> registered = daemon->isServiceRegistered(kKeyboardService);
  return registered.isValid() && registered.value();
}

bool kdeKeyboardServiceAvailable() {
  // A connection of its own, closed again: the question is asked once, at
  // start, possibly before the application object exists.
  // The address is read here each time: the bus library keeps the first
  // session address it saw for the rest of the process.
  static const QString name = QStringLiteral("vexilo-kde-keyboard-probe");
  std::string address = envOrEmpty("DBUS_SESSION_BUS_ADDRESS");
  bool available = false;
  {
    QDBusConnection bus =
        address.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                        : QDBusConnection::connectToBus(QString::fromStdString(address), name);
    available = kdeKeyboardServiceAvailable(bus);
  }
  QDBusConnection::disconnectFromBus(name);
  return available;
}

// ---- the input sources -----------------------------------------------------

KdeKeyboardLayouts::KdeKeyboardLayouts(QDBusConnection bus,
                                       std::shared_ptr<const LayoutRegistry> registry,
                                       std::filesystem::path kxkbrc)
    : bus_(std::move(bus)),
      registry_(std::move(registry)),
      kxkbrc_(std::move(kxkbrc)),
      relay_(std::make_unique<BusMessageRelay>(
          [this](const QDBusMessage& message) { handleSignal(message); })) {
  // By the well-known name: the bus library follows the name to whichever
  // connection owns it, across a restart of KWin.
  for (const char* signal : {"layoutChanged", "layoutListChanged"}) {
    bus_.connect(kKeyboardService, kKeyboardPath, kKeyboardInterface, signal, relay_.get(),
                 SLOT(relay(QDBusMessage)));
  }
  // KWin takes the name when a second layout is configured and drops it
  // when one is left (or when it goes away): the list changed either way.
  watcher_ = std::make_unique<QDBusServiceWatcher>(kKeyboardService, bus_,
                                                   QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, relay_.get(), [this] {
    observers_.post(InputSourceNotification::enabledKeyboardInputSourcesChanged);
  });
}

KdeKeyboardLayouts::~KdeKeyboardLayouts() {
  for (const char* signal : {"layoutChanged", "layoutListChanged"}) {
    bus_.disconnect(kKeyboardService, kKeyboardPath, kKeyboardInterface, signal, relay_.get(),
                    SLOT(relay(QDBusMessage)));
  }
}

std::optional<std::vector<KdeLayoutNames>> KdeKeyboardLayouts::layoutsList() const {
  QDBusMessage reply =
      bus_.call(keyboardCall("getLayoutsList"), QDBus::Block, kCallTimeoutMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    return std::nullopt;
  }
  // The signature first: the demarshaller trusts the types it is told to read.
  if (reply.signature() != QLatin1String("a(sss)") || reply.arguments().size() != 1) {
    return std::nullopt;
  }
  const QDBusArgument argument = reply.arguments().at(0).value<QDBusArgument>();
  std::vector<KdeLayoutNames> layouts;
  argument.beginArray();
  while (!argument.atEnd()) {
    QString shortName;
    QString displayName;
    QString longName;
    argument.beginStructure();
    argument >> shortName >> displayName >> longName;
    argument.endStructure();
    layouts.push_back({shortName.toStdString(), displayName.toStdString(), longName.toStdString()});
  }
  argument.endArray();
  // KWin always has a layout; an empty list is a broken answer, not a state.
  if (layouts.empty()) {
    return std::nullopt;
  }
  return layouts;
}

std::optional<std::uint32_t> KdeKeyboardLayouts::layoutIndex() const {
  QDBusMessage reply = bus_.call(keyboardCall("getLayout"), QDBus::Block, kCallTimeoutMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("u") ||
      reply.arguments().size() != 1) {
    return std::nullopt;
  }
  return reply.arguments().at(0).toUInt();
}

std::optional<std::vector<InputSource>> KdeKeyboardLayouts::sources() const {
  std::optional<std::vector<KdeLayoutNames>> layouts = layoutsList();
  if (!layouts) {
    return singleConfiguredLayout();
  }
  return sourcesOf(*layouts);
}

std::optional<std::vector<InputSource>> KdeKeyboardLayouts::singleConfiguredLayout() const {
  // KWin withdraws the service while only one layout is configured: then
  // that layout is the keymap. Not so for a service that answers badly, and
  // not when the settings name several (KWin is gone, or starting).
  if (kdeKeyboardServiceAvailable(bus_)) {
    return std::nullopt;
  }
  std::vector<LayoutSpec> configured = kxkbrcLayouts(kxkbrc_);
  if (configured.size() != 1 || configured.front().layout.empty()) {
    return std::nullopt;
  }
  return sourcesOf({{configured.front().layout, "", ""}});
}

std::vector<InputSource> KdeKeyboardLayouts::sourcesOf(
    const std::vector<KdeLayoutNames>& layouts) const {
  std::vector<std::string> identifiers = kdeLayoutIdentifiers(layouts, kxkbrcLayouts(kxkbrc_));
  std::vector<InputSource> result;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const KdeLayoutNames& names = layouts[i];
    InputSource source;
    source.reference = i;
    source.identifier = identifiers[i];
    auto kwinName = [&names]() -> std::optional<std::string> {
      if (!names.longName.empty()) {
        return names.longName;
      }
      if (!names.displayName.empty()) {
        return names.displayName;
      }
      return std::nullopt;
    };
    source.localizedName = localizedLayoutName(registry_.get(), identifiers[i], kwinName);
    result.push_back(std::move(source));
  }
  return result;
}

std::optional<InputSource> KdeKeyboardLayouts::currentKeyboardInputSource() {
  std::optional<std::uint32_t> index = layoutIndex();
  if (!index) {
    std::optional<std::vector<InputSource>> single = singleConfiguredLayout();
    if (!single) {
      return std::nullopt;
    }
    return single->front();
  }
  std::optional<std::vector<InputSource>> all = sources();
  if (!all) {
    return std::nullopt;
  }
  // The list is read after the index: a list that shrank in between leaves
  // the index past its end, where XKB's rule wraps it.
  std::optional<std::size_t> inRange = groupInRange(*index, all->size());
  if (!inRange) {
    return std::nullopt;
  }
  return (*all)[*inRange];
}

std::optional<std::vector<InputSource>> KdeKeyboardLayouts::enabledSelectableKeyboardSources() {
  return sources();
}

std::int32_t KdeKeyboardLayouts::selectInputSource(const InputSource& source) {
  // By identifier, not by index: the list may have changed since it was read.
  if (!source.identifier) {
    return kUnknownIdentifier;
  }
  std::optional<std::vector<InputSource>> all = sources();
  if (!all) {
    return kRefused;
  }
  auto found = std::find_if(all->begin(), all->end(), [&](const InputSource& candidate) {
    return candidate.identifier == source.identifier;
  });
  if (found == all->end()) {
    return kUnknownIdentifier;
  }
  QDBusMessage call = keyboardCall("setLayout");
  call << static_cast<uint>(found - all->begin());
  QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMilliseconds);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("b") ||
      reply.arguments().size() != 1 || !reply.arguments().at(0).toBool()) {
    return kRefused;
  }
  return 0;
}

void KdeKeyboardLayouts::addObserver(void* observer, InputSourceObserverCallback callback,
                                     InputSourceNotification name) {
  observers_.add(observer, callback, name);
}

void KdeKeyboardLayouts::removeEveryObserver(void* observer) {
  observers_.removeEvery(observer);
}

void KdeKeyboardLayouts::handleSignal(const QDBusMessage& message) {
  if (message.member() == QLatin1String("layoutChanged")) {
    // The index it carries is not used (the refresh asks again), but a
    // signal of another shape is not the one this interface defines.
    if (message.signature() != QLatin1String("u")) {
      return;
    }
    observers_.post(InputSourceNotification::selectedKeyboardInputSourceChanged);
  } else if (message.member() == QLatin1String("layoutListChanged")) {
    if (!message.signature().isEmpty()) {
      return;
    }
    observers_.post(InputSourceNotification::enabledKeyboardInputSourcesChanged);
  }
}

}  // namespace vexilo::platform::kde
