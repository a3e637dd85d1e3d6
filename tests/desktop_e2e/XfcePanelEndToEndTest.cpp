// The status menu on a StatusNotifierItem host: Xvfb, a private session bus,
// and xfce4-panel with only its status tray, which hosts StatusNotifierItems
// (and XEmbed icons). The indicator's item is found through the panel's
// org.kde.StatusNotifierWatcher, its exported menu is read over
// com.canonical.dbusmenu as a host reads it, and the panel's icon is clicked
// through XTEST.

// Qt first: Xlib's macros would break its headers (and the test framework's).
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/Background.h"
#include "tests/support/IndicatorLog.h"
#include "tests/support/LeakStacks.h"
#include "tests/support/Process.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateTestBundle.h"
#include "tests/support/XInput.h"
#include "tests/support/XSession.h"
#include "vexilo/BuildSettings.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kBundle = VEXILO_TEST_BUNDLE_DIR;
constexpr const char* kPanel = "/usr/bin/xfce4-panel";
// xfconfd, which holds the panel's settings, is started by the bus on demand.
constexpr const char* kXfconfService = "/usr/share/dbus-1/services/org.xfce.Xfconf.service";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kFlagUS = "\U0001F1FA\U0001F1F8";
constexpr const char* kFlagRU = "\U0001F1F7\U0001F1FA";

// One panel along the bottom edge holding the status tray alone, as the
// panel reads it from its xfconf channel.
constexpr const char* kPanelChannel = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
)";

// One item of an exported menu, as GetLayout gives it.
struct MenuNode {
  int id = 0;
  QVariantMap properties;
  std::vector<MenuNode> children;

  std::string label() const { return properties.value("label").toString().toStdString(); }
  // The protocol's defaults: an item is enabled and a normal item unless it
  // says otherwise.
  bool enabled() const { return properties.value("enabled", true).toBool(); }
  bool separator() const { return properties.value("type").toString() == "separator"; }
  bool submenu() const { return properties.value("children-display").toString() == "submenu"; }
  bool checked() const {
    return properties.value("toggle-type").toString() == "checkmark" &&
           properties.value("toggle-state").toInt() == 1;
  }
  // A toggle that is off: the host draws an empty box.
  bool uncheckedBox() const {
    return properties.value("toggle-type").toString() == "checkmark" &&
           properties.contains("toggle-state") && properties.value("toggle-state").toInt() == 0;
  }
  bool hasIcon() const { return !properties.value("icon-data").toByteArray().isEmpty(); }
  // The labels of the children, "-" for a separator.
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const MenuNode& child : children) {
      out.push_back(child.separator() ? "-" : child.label());
    }
    return out;
  }
  const MenuNode* child(const std::string& label) const {
    for (const MenuNode& node : children) {
      if (node.label() == label) {
        return &node;
      }
    }
    return nullptr;
  }
};

MenuNode readMenuNode(const QDBusArgument& argument) {
  MenuNode node;
  argument.beginStructure();
  argument >> node.id >> node.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    node.children.push_back(readMenuNode(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();
  return node;
}

// A window on the screen, as the X server has it.
struct ShownWindow {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string resourceClass;
};

class XfcePanelEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "desktop_e2e_tests";
      static char* argv[] = {name, nullptr};
      static QCoreApplication application(argc, argv);
    }
    session_ = std::make_unique<XSession>("1024x768x24");
  }

  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    if (!session_->running()) {
      GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    }
    if (!fs::exists(kPanel) || !fs::exists(kXfconfService) || !fs::exists(SessionBus::kDaemon)) {
      GTEST_SKIP() << "xfce4-panel, xfconf or dbus-daemon is missing "
                      "(scripts/install-deps.sh installs them)";
    }
    ASSERT_EQ(session_->setLayouts({"us,ru"}).status, 0);
    session_->lockGroup(0);

    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all);
    fs::path channel = home_ / ".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml";
    fs::create_directories(channel.parent_path());
    std::ofstream(channel) << kPanelChannel;

    std::map<std::string, std::string> busEnvironment = environment();
    busEnvironment.erase("DBUS_SESSION_BUS_ADDRESS");
    bus_ = std::make_unique<SessionBus>(home_.path(), std::vector<fs::path>{kXfconfService},
                                        busEnvironment);
    ASSERT_TRUE(bus_->running()) << readFile(home_ / "dbus-daemon.out");
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), busName()));
    ASSERT_TRUE(connection_->isConnected());

    startPanel();
    // The welcome window would cover the menu.
    ASSERT_TRUE(defaults().set("FirstRunShown", true));
  }

  void TearDown() override {
    indicator_.reset();
    panel_.reset();
    if (connection_) {
      QDBusConnection::disconnectFromBus(busName());
      connection_.reset();
    }
    // Last: xfconfd and the panel's plug-in process end with their bus.
    bus_.reset();
  }

  void startPanel() {
    // Without a window manager the panel would first wait for one.
    panel_ = std::make_unique<Background>(std::vector<std::string>{kPanel, "--disable-wm-check"},
                                          environment(), home_ / "panel.out");
    ASSERT_TRUE(waitUntil([&] { return hostRegistered(); }, std::chrono::seconds(30)))
        << readFile(home_ / "panel.out");
    ASSERT_TRUE(waitUntil([&] { return panelWindow().has_value(); }, std::chrono::seconds(10)));
  }

  // Whether the taskbar window of the fallback is shown.
  bool taskbarWindowShown() const {
    ProcessResult found = session_->run(
        {"/usr/bin/xdotool", "search", "--onlyvisible", "--classname", "vexilo-dock"});
    return found.status == 0 && !found.out.empty();
  }

  QString busName() const { return QString::fromStdString("vexilo-e2e-" + home_.path().string()); }

  std::map<std::string, std::string> environment() const {
    return {{"DISPLAY", session_->display()},
            {"HOME", home_.path().string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
            {"XDG_DATA_HOME", (home_ / ".local/share").string()},
            {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
            {"XDG_CURRENT_DESKTOP", "XFCE"},
            {"TMPDIR", home_.path().string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_ ? bus_->address() : kUnset},
            // Not the machine's CA store: a certificate whose key is gone
            // stands in (the one feed here never answers). Under whole leak
            // stacks, freeing the machine's store at exit takes longer than
            // the program's quit may.
            {"SSL_CERT_FILE", VEXILO_TEST_DATA_DIR "/tls/ca.pem"},
            // No accessibility bus, no session manager: neither runs here.
            {"NO_AT_BRIDGE", "1"},
            {"SESSION_MANAGER", kUnset},
            {"XAUTHORITY", kUnset},
            // Layout names in English, whatever the machine's language.
            {"LANG", "C.UTF-8"},
            {"LANGUAGE", kUnset},
            {"LC_ALL", kUnset},
            {"LC_MESSAGES", kUnset}};
  }

  platform::UserDefaults defaults() const {
    return platform::UserDefaults(
        platform::UserDefaults::fileForDomain(home_.path().string(), build::applicationBundleID));
  }
  std::string log() const { return readLog(home_.path()); }

  void startIndicator(const fs::path& bundle) {
    // The tray icon on this host keeps a toolkit allocation until exit that
    // its suppression names by function: only a whole stack reaches it.
    std::map<std::string, std::string> programEnvironment = environment();
    useWholeLeakStacks(programEnvironment);
    indicator_ = std::make_unique<Background>(
        std::vector<std::string>{(bundle / "Contents/MacOS/Vexilo").string()}, programEnvironment,
        home_ / "vexilo.out");
    ASSERT_TRUE(waitForLog(home_.path(), "started pid=" + std::to_string(indicator_->pid())))
        << log() << readFile(home_ / "vexilo.out");
  }

  // ---- D-Bus, as a host speaks it ----

  QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                    const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return connection_->call(message, QDBus::Block, 5000);
  }
  std::optional<QVariant> property(const QString& service, const QString& path,
                                   const QString& interface, const QString& name) {
    QDBusMessage reply =
        call(service, path, "org.freedesktop.DBus.Properties", "Get", {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      return std::nullopt;
    }
    return reply.arguments().at(0).value<QDBusVariant>().variant();
  }
  bool hostRegistered() {
    auto value =
        property(kWatcher, "/StatusNotifierWatcher", kWatcher, "IsStatusNotifierHostRegistered");
    return value && value->toBool();
  }
  // The indicator's entry in the watcher ("service/path"), once it is there.
  std::optional<std::pair<QString, QString>> registeredItem() {
    auto value =
        property(kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisteredStatusNotifierItems");
    if (!value) {
      return std::nullopt;
    }
    for (const QString& entry : qdbus_cast<QStringList>(*value)) {
      qsizetype slash = entry.indexOf('/');
      QString service = slash < 0 ? entry : entry.left(slash);
      QString path = slash < 0 ? QString("/StatusNotifierItem") : entry.mid(slash);
      QDBusReply<uint> pid = connection_->interface()->servicePid(service);
      if (pid.isValid() && static_cast<pid_t>(pid.value()) == indicator_->pid()) {
        return std::make_pair(service, path);
      }
    }
    return std::nullopt;
  }
  void aboutToShow() {
    QDBusMessage reply =
        call(itemService_, menuPath_, "com.canonical.dbusmenu", "AboutToShow", {QVariant(0)});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  MenuNode layout() {
    QDBusMessage reply = call(itemService_, menuPath_, "com.canonical.dbusmenu", "GetLayout",
                              {QVariant(0), QVariant(-1), QVariant(QStringList())});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
      ADD_FAILURE() << "GetLayout: " << reply.errorMessage().toStdString();
      return {};
    }
    return readMenuNode(reply.arguments().at(1).value<QDBusArgument>());
  }
  // What a host does when the user picks an item.
  void click(const MenuNode& item) {
    QDBusMessage reply = call(itemService_, menuPath_, "com.canonical.dbusmenu", "Event",
                              {QVariant(item.id), QVariant(QString("clicked")),
                               QVariant::fromValue(QDBusVariant(QVariant(0))), QVariant(0u)});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }
  // Waits for the indicator's item and its menu's object path.
  void findItem() {
    std::optional<std::pair<QString, QString>> item;
    Clock::time_point start = Clock::now();
    ASSERT_TRUE(
        waitUntil([&] { return (item = registeredItem()).has_value(); }, std::chrono::seconds(15)))
        << log() << readFile(home_ / "vexilo.out");
    std::cout << "[ figure ] registered with the watcher "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
              << " ms after the launch line\n";
    itemService_ = item->first;
    auto menu = property(itemService_, item->second, "org.kde.StatusNotifierItem", "Menu");
    ASSERT_TRUE(menu);
    menuPath_ = menu->value<QDBusObjectPath>().path();
    ASSERT_FALSE(menuPath_.isEmpty());
  }

  // ---- the screen ----

  std::vector<ShownWindow> shownWindows() {
    std::vector<ShownWindow> shown;
    Display* display = session_->connection().display();
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &n) == 0) {
      return shown;
    }
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable) {
        continue;
      }
      ShownWindow window{children[i],      attributes.x,      attributes.y,
                         attributes.width, attributes.height, ""};
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint) != 0) {
        window.resourceClass = hint.res_class != nullptr ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      shown.push_back(window);
    }
    XFree(children);
    return shown;
  }
  // The panel as configured: the whole width of the screen, at its bottom.
  std::optional<ShownWindow> panelWindow() {
    Display* display = session_->connection().display();
    int width = DisplayWidth(display, DefaultScreen(display));
    int height = DisplayHeight(display, DefaultScreen(display));
    for (const ShownWindow& window : shownWindows()) {
      if (window.resourceClass == "Xfce4-panel" && window.x == 0 && window.width == width &&
          window.y + window.height == height) {
        return window;
      }
    }
    return std::nullopt;
  }
  // A window that was not on the screen before, big enough for a menu of
  // several items (an empty menu is a strip a few pixels high).
  std::optional<ShownWindow> newMenuWindow(const std::set<Window>& before) {
    for (const ShownWindow& window : shownWindows()) {
      if (before.count(window.id) == 0 && window.width >= 150 && window.height >= 120) {
        return window;
      }
    }
    return std::nullopt;
  }
  std::set<Window> shownIds() {
    std::set<Window> ids;
    for (const ShownWindow& window : shownWindows()) {
      ids.insert(window.id);
    }
    return ids;
  }
  // Dark pixels (text) on a light ground inside the window: items drawn.
  int textPixels(const ShownWindow& window) {
    XImage* image = XGetImage(session_->connection().display(),
                              DefaultRootWindow(session_->connection().display()), window.x,
                              window.y, static_cast<unsigned>(window.width),
                              static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
      return 0;
    }
    int dark = 0;
    for (int y = 0; y < window.height; ++y) {
      for (int x = 0; x < window.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        dark += ((p >> 16) & 0xff) < 90 && ((p >> 8) & 0xff) < 90 && (p & 0xff) < 90 ? 1 : 0;
      }
    }
    XDestroyImage(image);
    return dark;
  }
  // Whether the window comes to show its items: it is mapped before it is
  // painted.
  bool drawsText(const ShownWindow& window) {
    return waitUntil([&] { return textPixels(window) > 200; }, std::chrono::seconds(10));
  }
  // Clicks the tray icon (the status tray is the panel's only plug-in, at
  // its left end) and returns the menu window that appears.
  std::optional<ShownWindow> clickIcon(int button) {
    std::optional<ShownWindow> panel = panelWindow();
    if (!panel) {
      ADD_FAILURE() << "no panel on the screen";
      return std::nullopt;
    }
    std::set<Window> before = shownIds();
    EXPECT_TRUE(session_->input().click(panel->x + 14, panel->y + panel->height / 2,
                                        static_cast<unsigned>(button)));
    std::optional<ShownWindow> menu;
    if (!waitUntil([&] { return (menu = newMenuWindow(before)).has_value(); },
                   std::chrono::seconds(10))) {
      return std::nullopt;
    }
    return menu;
  }
  // Whether some client holds the pointer (an open menu does).
  bool pointerGrabbed() {
    Display* display = session_->connection().display();
    int status = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask,
                              GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess) {
      XUngrabPointer(display, CurrentTime);
    }
    XSync(display, False);
    return status == AlreadyGrabbed;
  }
  // Closes the menu, and waits until it is gone and has let the pointer go,
  // so that the next click reaches the tray.
  void closeMenu(const ShownWindow& menu) {
    ASSERT_TRUE(session_->input().tap(XK_Escape));
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const ShownWindow& window : shownWindows()) {
            if (window.id == menu.id) {
              return false;
            }
          }
          return !pointerGrabbed();
        },
        std::chrono::seconds(5)));
  }
  std::string describeWindows() {
    std::string text;
    for (const ShownWindow& window : shownWindows()) {
      text += window.resourceClass + " " + std::to_string(window.width) + "x" +
              std::to_string(window.height) + "+" + std::to_string(window.x) + "+" +
              std::to_string(window.y) + "\n";
    }
    return text;
  }
  void screenshot(const std::string& name) {
    session_->run({"/usr/bin/import", "-window", "root", (home_ / name).string()});
  }

  static inline std::unique_ptr<XSession> session_;
  TempDir home_;
  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<QDBusConnection> connection_;
  std::unique_ptr<Background> panel_;
  std::unique_ptr<Background> indicator_;
  QString itemService_;
  QString menuPath_;
};

TEST_F(XfcePanelEndToEnd, TheExportedMenuFollowsTheLayoutAndOpensFromThePanel) {
  startIndicator(kBundle);
  findItem();
  ASSERT_FALSE(HasFatalFailure());

  // As a host opens it: AboutToShow first, then the whole layout.
  aboutToShow();
  MenuNode menu = layout();
  const std::string header = std::string(kFlagUS) + "  English (US)";
  EXPECT_EQ(menu.labels(),
            (std::vector<std::string>{header, "-", "Переключение: Super+Space", "-",
                                      "Флаг для этой раскладки", "-", "Проверить обновления", "-",
                                      "Запускать при входе", "-", "Раскладка для каждого окна",
                                      "Открыть настройки клавиатуры"}));
  ASSERT_EQ(menu.children.size(), 12u);
  EXPECT_FALSE(menu.children[0].enabled());
  EXPECT_FALSE(menu.children[2].enabled());
  for (std::size_t i : {4u, 6u, 8u, 11u}) {
    EXPECT_TRUE(menu.children[i].enabled()) << menu.children[i].label();
  }
  // The panel alone, without a window manager: nobody says which window
  // has the focus, so a layout per window cannot be offered.
  EXPECT_FALSE(menu.children[10].enabled());
  const MenuNode& flags = menu.children[4];
  EXPECT_TRUE(flags.submenu());
  ASSERT_GE(flags.children.size(), 2u);
  EXPECT_EQ(flags.children[0].label(), std::string(kFlagUS) + "  США");
  EXPECT_TRUE(flags.children[0].checked());
  for (std::size_t i = 1; i < flags.children.size(); ++i) {
    EXPECT_FALSE(flags.children[i].checked()) << flags.children[i].label();
  }
  // Off: no mark at all.
  EXPECT_FALSE(menu.children[8].checked());
  EXPECT_FALSE(menu.children[8].hasIcon());

  // The layout changes outside the program; the menu is not opened, and
  // still the exported header follows: some hosts never ask before showing.
  Clock::time_point changed = Clock::now();
  XkbLockGroup(session_->connection().display(), XkbUseCoreKbd, 1);
  XSync(session_->connection().display(), False);
  const std::string russian = std::string(kFlagRU) + "  Russian";
  MenuNode followed;
  ASSERT_TRUE(waitUntil(
      [&] {
        followed = layout();
        return !followed.children.empty() && followed.children[0].label() == russian;
      },
      std::chrono::seconds(10)))
      << (followed.children.empty() ? "no items" : followed.children[0].label());
  std::cout << "[ figure ] exported header followed the layout in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed).count()
            << " ms\n";
  const MenuNode* russianFlags = followed.child("Флаг для этой раскладки");
  ASSERT_NE(russianFlags, nullptr);
  ASSERT_FALSE(russianFlags->children.empty());
  EXPECT_EQ(russianFlags->children[0].label(), std::string(kFlagRU) + "  Россия");
  EXPECT_TRUE(russianFlags->children[0].checked());

  // The panel's menu (a right click) shows the exported items; a left click
  // asks the program, which opens its own.
  std::optional<ShownWindow> hostMenu = clickIcon(3);
  ASSERT_TRUE(hostMenu) << "no menu appeared on a right click; on the screen:\n"
                        << describeWindows();
  // The status tray runs in a plug-in process of the panel's.
  EXPECT_EQ(hostMenu->resourceClass, "Wrapper-2.0");
  EXPECT_TRUE(drawsText(*hostMenu)) << textPixels(*hostMenu) << " dark pixels";
  screenshot("xfce-host-menu.png");
  closeMenu(*hostMenu);
  std::optional<ShownWindow> ownMenu = clickIcon(1);
  ASSERT_TRUE(ownMenu) << "no menu appeared on a left click; on the screen:\n"
                       << describeWindows() << log();
  EXPECT_EQ(ownMenu->resourceClass, "Vexilo");
  EXPECT_TRUE(drawsText(*ownMenu)) << textPixels(*ownMenu) << " dark pixels";
  screenshot("xfce-own-menu.png");
  closeMenu(*ownMenu);

  EXPECT_EQ(indicator_->stop(), 0) << readFile(home_ / "vexilo.out");
}

TEST_F(XfcePanelEndToEnd, TheExportedMenuIsRebuiltWhenAskedForAndWhenLoginChangesElsewhere) {
  startIndicator(kBundle);
  findItem();
  ASSERT_FALSE(HasFatalFailure());
  aboutToShow();
  ASSERT_EQ(layout().labels().at(8), "Запускать при входе");

  // A flag choice written into the defaults by someone else reaches the
  // menu when a host asks for it.
  ASSERT_TRUE(defaults().set("FlagCountryByInputSource",
                             platform::PlistValue(platform::PlistDictionary{{"xkb:us", "GB"}})));
  aboutToShow();
  MenuNode menu = layout();
  const MenuNode* flags = menu.child("Флаг для этой раскладки");
  ASSERT_NE(flags, nullptr);
  const MenuNode* britain = flags->child("\U0001F1EC\U0001F1E7  Великобритания");
  ASSERT_NE(britain, nullptr);
  EXPECT_TRUE(britain->checked());
  EXPECT_EQ(flags->labels().back(), "Как в системе");

  // Launch at login switched on and off outside the program: the exported
  // item follows without the menu being opened.
  auto loginItem = [&] {
    MenuNode now = layout();
    return now.children.size() > 8 ? now.children[8] : MenuNode{};
  };
  // Off, it still reads as a switch: an empty box.
  EXPECT_TRUE(loginItem().uncheckedBox()) << loginItem().label();
  ProcessResult enabled =
      runProcess({(kBundle / "Contents/MacOS/Vexilo").string(), "--enable-login"}, environment());
  ASSERT_EQ(enabled.status, 0) << enabled.out << enabled.err;
  EXPECT_TRUE(waitUntil([&] { return loginItem().checked(); }, std::chrono::seconds(10)))
      << loginItem().label();
  // A legacy agent beside it: the mixed state, which has no check state of
  // its own in the protocol, arrives as the item's icon.
  fs::path agent =
      home_ / "Library/LaunchAgents" / (std::string(build::applicationBundleID) + ".plist");
  fs::create_directories(agent.parent_path());
  std::ofstream(agent) << "<plist/>";
  EXPECT_TRUE(waitUntil(
      [&] {
        return loginItem().label() == "Запускать при входе: конфликт (LaunchAgent + автозапуск)";
      },
      std::chrono::seconds(10)))
      << loginItem().label();
  MenuNode conflict = loginItem();
  EXPECT_FALSE(conflict.enabled());
  EXPECT_FALSE(conflict.checked());
  EXPECT_FALSE(conflict.uncheckedBox());
  EXPECT_TRUE(conflict.hasIcon());
  fs::remove(agent);
  ProcessResult disabled =
      runProcess({(kBundle / "Contents/MacOS/Vexilo").string(), "--disable-login"}, environment());
  ASSERT_EQ(disabled.status, 0) << disabled.out << disabled.err;
  EXPECT_TRUE(waitUntil(
      [&] {
        MenuNode item = loginItem();
        return item.label() == "Запускать при входе" && item.enabled() && !item.checked() &&
               item.uncheckedBox() && !item.hasIcon();
      },
      std::chrono::seconds(10)))
      << loginItem().label();
  EXPECT_EQ(indicator_->stop(), 0) << readFile(home_ / "vexilo.out");
}

// A feed that takes the connection and never answers: a check against it
// lasts until its time-out.
class SilentFeed {
 public:
  SilentFeed() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentFeed() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  SilentFeed(const SilentFeed&) = delete;
  SilentFeed& operator=(const SilentFeed&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/feed.json"; }
  // A client has connected (the kernel completed it; nobody accepts).
  bool connected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(XfcePanelEndToEnd, APanelThatDiesLeavesTheTaskbarWindowUntilItIsBack) {
  startIndicator(kBundle);
  findItem();
  ASSERT_FALSE(HasFatalFailure());
  // The host draws the item itself and tells nobody where.
  ASSERT_TRUE(waitForLog(home_.path(), "PLACEMENT launch frame=unavailable")) << log();

  panel_.reset();
  ASSERT_TRUE(
      waitForLog(home_.path(), "PLACEMENT tray-host PROBLEM=нулевой размер кадра x=0..0 repairs=0"))
      << log();
  ASSERT_TRUE(waitForLog(home_.path(), "FALLBACK visibility reason=нулевой размер кадра")) << log();
  ASSERT_TRUE(waitUntil([&] { return taskbarWindowShown(); }, std::chrono::seconds(10)));

  startPanel();
  ASSERT_FALSE(HasFatalFailure());
  // The item is with the new watcher again, and the window has gone.
  ASSERT_TRUE(waitForLog(home_.path(), "FALLBACK window hidden")) << log();
  EXPECT_NE(log().find("PLACEMENT tray-host frame=unavailable"), std::string::npos) << log();
  EXPECT_TRUE(waitUntil([&] { return registeredItem().has_value(); }, std::chrono::seconds(15)));
  EXPECT_FALSE(taskbarWindowShown());
}

TEST_F(XfcePanelEndToEnd, QuittingDuringAnUpdateCheckDoesNotWaitForTheNetwork) {
  TempDir app;
  ASSERT_TRUE(updateTestBundleBuilt())
      << "the test-settings program is missing; build the vexilo_test_bundle target";
  fs::path bundle = app.path() / "Vexilo.app";
  ASSERT_TRUE(assembleUpdateTestBundle(bundle));
  SilentFeed feed;
  ASSERT_TRUE(defaults().set("VXUpdateFeedURL", feed.url()));

  startIndicator(bundle);
  findItem();
  ASSERT_FALSE(HasFatalFailure());
  aboutToShow();
  const MenuNode* check = nullptr;
  MenuNode menu = layout();
  check = menu.child("Проверить обновления");
  ASSERT_NE(check, nullptr);
  click(*check);
  ASSERT_TRUE(waitUntil([&] { return feed.connected(); }, std::chrono::seconds(10)))
      << "the check did not reach the feed\n"
      << log();

  // Quitting now must not wait for the feed's 20-second time-out: the stop
  // gives SIGTERM 10 seconds before it kills (status -1).
  Clock::time_point quit = Clock::now();
  EXPECT_EQ(indicator_->stop(), 0) << log() << readFile(home_ / "vexilo.out");
  std::cout << "[ figure ] quit during a check took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count()
            << " ms\n";
  EXPECT_EQ(count(log(), "terminating"), 1u) << log();
}

}  // namespace
}  // namespace vexilo::test
