#include "tests/gnome/GnomeShellSession.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "core/UniqueCPtr.h"
#include "tests/support/Files.h"

namespace vexilo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kGnomeShell = "/usr/bin/gnome-shell";
constexpr const char* kGsettings = "/usr/bin/gsettings";
constexpr const char* kIbus = "/usr/bin/ibus";
constexpr const char* kIbusDaemon = "/usr/bin/ibus-daemon";
constexpr const char* kDconfService = "/usr/share/dbus-1/services/ca.desrt.dconf.service";
constexpr const char* kExtensionsDirectory = "/usr/share/gnome-shell/extensions";
// The shell prints this once its start is complete, extensions enabled.
constexpr const char* kStartedLine = "GNOME Shell started at";

constexpr const char* kRemoteDesktopService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRemoteDesktopSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// A start under two busy cores takes a few times the 3 s of an idle one.
constexpr std::chrono::seconds kStartLimit{90};
constexpr int kCallTimeoutMs = 20000;

using GErrorPtr = UniqueCPtr<GError, &g_error_free>;
using GVariantPtr = UniqueCPtr<GVariant, &g_variant_unref>;
using GDBusConnectionPtr = UniqueCPtr<GDBusConnection, &g_object_unref>;

std::string describe(const GErrorPtr& error) {
  return error ? std::string(error->message) : std::string("no error given");
}

// "[('xkb', 'us'), ('xkb', 'ru')]" from {"xkb:us", "xkb:ru"}.
std::string inputSourcesValue(const std::vector<std::string>& sources) {
  std::string value = "[";
  for (const std::string& source : sources) {
    std::size_t colon = source.find(':');
    if (value.size() > 1) {
      value += ", ";
    }
    value += "('" + source.substr(0, colon) + "', '" + source.substr(colon + 1) + "')";
  }
  return value + "]";
}

// Processes that were given `marker` (NAME=value) in their environment,
// other than `except`.
std::vector<pid_t> processesWith(const std::string& marker, const std::set<pid_t>& except) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
      continue;
    }
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (except.count(pid) != 0) {
      continue;
    }
    std::string environment = readFile(entry.path() / "environ");
    std::size_t start = 0;
    while (start < environment.size()) {
      std::size_t end = environment.find('\0', start);
      if (end == std::string::npos) {
        end = environment.size();
      }
      if (environment.compare(start, end - start, marker) == 0) {
        found.push_back(pid);
        break;
      }
      start = end + 1;
    }
  }
  return found;
}

// A process that has ended, whether or not its parent has collected it yet.
bool ended(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) {
    return true;
  }
  char state = stat[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

// The test's own connection to the session bus. The remote-desktop session
// lives as long as the connection that created it (mutter ends it when its
// creator leaves the bus), so one connection serves every key press.
class GnomeShellSession::BusClient {
 public:
  explicit BusClient(const std::string& address) {
    GError* error = nullptr;
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    GErrorPtr owned(error);
    if (!connection_) {
      failure_ = "cannot connect to the session bus: " + describe(owned);
      return;
    }
    // The bus goes away before the test does.
    g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
  }
  ~BusClient() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    }
  }
  BusClient(const BusClient&) = delete;
  BusClient& operator=(const BusClient&) = delete;

  bool connected() const { return connection_ != nullptr; }
  const std::string& failure() const { return failure_; }

  // The reply's body, or nothing (and the reason in failure()).
  GVariantPtr call(const char* service, const char* path, const char* interface, const char* method,
                   GVariant* arguments, const char* replyType) {
    if (!connection_) {
      if (arguments != nullptr) {
        g_variant_unref(g_variant_ref_sink(arguments));
      }
      return nullptr;
    }
    GError* error = nullptr;
    GVariantPtr reply(
        g_dbus_connection_call_sync(connection_.get(), service, path, interface, method, arguments,
                                    replyType != nullptr ? G_VARIANT_TYPE(replyType) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
    GErrorPtr owned(error);
    if (!reply) {
      failure_ = std::string(interface) + "." + method + ": " + describe(owned);
    }
    return reply;
  }

  bool hasOwner(const std::string& name) {
    GVariantPtr reply =
        call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply.get(), "(b)", &owned);
    }
    return owned != FALSE;
  }

  // A started remote-desktop session of this connection, made on first use.
  const std::string& remoteDesktopSession() {
    if (!remoteDesktopSession_.empty()) {
      return remoteDesktopSession_;
    }
    GVariantPtr created = call(kRemoteDesktopService, kRemoteDesktopPath, kRemoteDesktopService,
                               "CreateSession", nullptr, "(o)");
    if (!created) {
      return remoteDesktopSession_;
    }
    const char* path = nullptr;
    g_variant_get(created.get(), "(&o)", &path);
    std::string session = path;
    if (call(kRemoteDesktopService, session.c_str(), kRemoteDesktopSessionInterface, "Start",
             nullptr, nullptr)) {
      remoteDesktopSession_ = session;
    }
    return remoteDesktopSession_;
  }

  bool key(unsigned code, bool pressed) {
    const std::string& session = remoteDesktopSession();
    if (session.empty()) {
      return false;
    }
    return call(kRemoteDesktopService, session.c_str(), kRemoteDesktopSessionInterface,
                "NotifyKeyboardKeycode", g_variant_new("(ub)", code, pressed ? TRUE : FALSE),
                nullptr) != nullptr;
  }

 private:
  GDBusConnectionPtr connection_;
  std::string remoteDesktopSession_;
  std::string failure_;
};

std::vector<std::string> GnomeShellSession::missing(Backend backend, bool appIndicator) {
  std::vector<std::string> absent;
  std::vector<std::string> needed{kGnomeShell, kGsettings,    kIbus,
                                  kIbusDaemon, kDconfService, SessionBus::kDaemon};
  if (backend == Backend::x11) {
    needed.push_back(XvfbServer::kXvfb);
  }
  if (appIndicator) {
    needed.push_back(std::string(kExtensionsDirectory) + "/" + kAppIndicatorExtension);
  }
  for (const std::string& path : needed) {
    if (!fs::exists(path)) {
      absent.push_back(path);
    }
  }
  return absent;
}

GnomeShellSession::GnomeShellSession(const Options& options) : options_(options) {
  auto started = std::chrono::steady_clock::now();
  home_ = dir_.path() / "home";
  runtime_ = dir_.path() / "run";
  for (const fs::path& folder : {home_ / ".config", home_ / ".local/share", home_ / ".cache",
                                 runtime_, dir_.path() / "tmp"}) {
    fs::create_directories(folder);
  }
  fs::permissions(runtime_, fs::perms::owner_all);
  if (!installed(options_.backend, options_.appIndicator)) {
    failure_ = "not installed";
    return;
  }
  startKeeper();

  // The system bus first: the session bus hands its address on to the
  // services it activates.
  systemBus_ = std::make_unique<SessionBus>(dir_.path() / "system-bus", std::vector<fs::path>{},
                                            baseEnvironment());
  sessionBus_ = std::make_unique<SessionBus>(
      dir_.path() / "session-bus", std::vector<fs::path>{kDconfService}, baseEnvironment());
  if (!systemBus_->running() || !sessionBus_->running()) {
    failure_ = "dbus-daemon did not start";
    return;
  }
  if (!writeSettings()) {
    return;
  }
  if (options_.backend == Backend::x11) {
    xvfb_ = std::make_unique<XvfbServer>("1280x800x24");
    if (xvfb_->pid() > 0 && keeperPipe_) {
      std::string line = std::to_string(xvfb_->pid()) + "\n";
      if (::write(keeperPipe_.get(), line.data(), line.size()) < 0) {
        failure_ = "the keeper does not listen";
        return;
      }
    }
    if (!xvfb_->running()) {
      failure_ = "Xvfb did not start";
      return;
    }
  }
  if (!startShell()) {
    return;
  }
  startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  ready_ = true;
}

GnomeShellSession::~GnomeShellSession() {
  client_.reset();
  if (shell_) {
    shell_->stop();
  }
  endSessionProcesses();
  sessionBus_.reset();
  systemBus_.reset();
  xvfb_.reset();
  // ibus-x11 is an X client of the session's server, and may end only with it.
  endSessionProcesses();
  endKeeper();
}

std::map<std::string, std::string> GnomeShellSession::baseEnvironment() const {
  std::map<std::string, std::string> env{
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"TMPDIR", (dir_.path() / "tmp").string()},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"XDG_SESSION_DESKTOP", "gnome"},
      {"DESKTOP_SESSION", "gnome"},
      {"XDG_SESSION_TYPE", options_.backend == Backend::x11 ? "x11" : "wayland"},
      {"DISPLAY", kUnset},
      {"WAYLAND_DISPLAY", kUnset},
      {"XAUTHORITY", kUnset},
      {"SWAYSOCK", kUnset},
      {"QT_QPA_PLATFORM", kUnset},
      {"XDG_SESSION_ID", kUnset},
      {"XDG_SEAT", kUnset},
      {"XDG_VTNR", kUnset},
      {"IBUS_ADDRESS", kUnset},
      // The shell tells systemd it is ready when this is set; ours is not
      // systemd's to know about.
      {"NOTIFY_SOCKET", kUnset},
  };
  if (sessionBus_) {
    env["DBUS_SESSION_BUS_ADDRESS"] = sessionBus_->address();
  }
  if (systemBus_) {
    env["DBUS_SYSTEM_BUS_ADDRESS"] = systemBus_->address();
  }
  return env;
}

std::map<std::string, std::string> GnomeShellSession::environment() const {
  std::map<std::string, std::string> env = baseEnvironment();
  if (options_.backend == Backend::x11) {
    env["DISPLAY"] = display();
  } else {
    env["WAYLAND_DISPLAY"] = kWaylandDisplay;
    if (std::string x = xwaylandDisplay(); !x.empty()) {
      env["DISPLAY"] = x;
      // Xwayland admits the clients that hold mutter's cookie, from a file
      // in the runtime folder as a GNOME session's XAUTHORITY names it.
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(runtime_, ec)) {
        if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) {
          env["XAUTHORITY"] = entry.path().string();
        }
      }
    }
  }
  return env;
}

std::string GnomeShellSession::xwaylandDisplay() const {
  if (options_.backend != Backend::wayland || !options_.xwayland) {
    return {};
  }
  // mutter names the display it chose once Xwayland listens.
  static const std::regex announced("Using public X11 display (:[0-9]+)");
  std::string text = log();
  std::smatch match;
  if (!std::regex_search(text, match, announced)) {
    return {};
  }
  return match[1].str();
}

std::string GnomeShellSession::display() const {
  if (options_.backend == Backend::wayland) {
    return kWaylandDisplay;
  }
  return xvfb_ ? xvfb_->display() : std::string();
}

ProcessResult GnomeShellSession::run(const std::vector<std::string>& argv) const {
  return runProcess(argv, environment());
}

std::string GnomeShellSession::log() const {
  return readFile(dir_.path() / "gnome-shell.out");
}

bool GnomeShellSession::writeSettings() {
  std::vector<std::pair<std::string, std::string>> keys{
      {"sources", inputSourcesValue(options_.inputSources)}};
  for (const auto& [key, value] : keys) {
    ProcessResult set =
        runProcess({kGsettings, "set", kInputSourcesSchema, key, value}, baseEnvironment());
    if (set.status != 0) {
      failure_ = "gsettings set " + key + ": " + set.err;
      return false;
    }
  }
  std::string extensions = options_.appIndicator ? "['" + std::string(kAppIndicatorExtension) + "']"
                                                 : std::string("@as []");
  const std::vector<std::vector<std::string>> shellSettings{
      {"org.gnome.shell", "enabled-extensions", extensions},
      // A key that a busy machine delivers late would repeat, and a
      // repeated Space moves the switcher on by another source.
      {"org.gnome.desktop.peripherals.keyboard", "repeat", "false"},
  };
  for (const auto& setting : shellSettings) {
    std::vector<std::string> argv{kGsettings, "set"};
    argv.insert(argv.end(), setting.begin(), setting.end());
    ProcessResult set = runProcess(argv, baseEnvironment());
    if (set.status != 0) {
      failure_ = "gsettings set " + setting[1] + ": " + set.err;
      return false;
    }
  }
  // dconf-service writes the database the shell reads a moment after the
  // tool returns.
  if (!waitUntil([&] { return inputSources("sources") == options_.inputSources; },
                 std::chrono::seconds(20))) {
    failure_ = "the input sources did not reach dconf: " + setting(kInputSourcesSchema, "sources");
    return false;
  }
  return true;
}

bool GnomeShellSession::startShell() {
  std::vector<std::string> argv{kGnomeShell};
  std::map<std::string, std::string> env = baseEnvironment();
  if (options_.backend == Backend::x11) {
    argv.insert(argv.end(), {"--x11", "--replace"});
    env["DISPLAY"] = display();
  } else {
    argv.insert(argv.end(), {"--headless", "--wayland", "--virtual-monitor", "1280x800",
                             "--wayland-display", kWaylandDisplay});
    if (!options_.xwayland) {
      argv.push_back("--no-x11");
    }
  }
  // No GPU here; the shell draws with Mesa's software renderer.
  env["LIBGL_ALWAYS_SOFTWARE"] = "1";
  shell_ = std::make_unique<Background>(argv, env, dir_.path() / "gnome-shell.out");
  client_ = std::make_unique<BusClient>(sessionBus_->address());
  if (!client_->connected()) {
    failure_ = client_->failure();
    return false;
  }
  bool up = waitUntil([&] { return !shell_->running() || shellUp(); }, kStartLimit);
  if (!shell_->running()) {
    failure_ = "gnome-shell ended at start (status " + std::to_string(shell_->stop()) + ")";
    return false;
  }
  if (!up) {
    failure_ = std::string("gnome-shell did not come up:") +
               (log().find(kStartedLine) == std::string::npos ? " no start line" : "") +
               (client_->hasOwner(kRemoteDesktopService) ? "" : " no remote desktop") +
               (ibusReady() ? "" : " IBus not ready");
    return false;
  }
  return true;
}

bool GnomeShellSession::shellUp() const {
  return log().find(kStartedLine) != std::string::npos &&
         client_->hasOwner(kRemoteDesktopService) && ibusReady();
}

// The shell sets IBus's global engine (for XKB sources a plain one) only once
// its IBus manager is ready; IBus sets none by itself. A switch before that is
// undone when the manager gets ready, and none is recorded in mru-sources.
bool GnomeShellSession::ibusReady() const {
  ProcessResult engine = run({kIbus, "engine"});
  return engine.status == 0 && !engine.out.empty();
}

std::string GnomeShellSession::setting(const std::string& schema, const std::string& key) const {
  // GSettings needs no display, and the session may have none yet.
  ProcessResult get = runProcess({kGsettings, "get", schema, key}, baseEnvironment());
  if (get.status != 0) {
    return {};
  }
  std::string value = get.out;
  while (!value.empty() && value.back() == '\n') {
    value.pop_back();
  }
  return value;
}

std::vector<std::string> GnomeShellSession::inputSources(const std::string& key) const {
  std::string text = setting(kInputSourcesSchema, key);
  if (text.empty()) {
    return {};
  }
  GError* error = nullptr;
  GVariantPtr value(
      g_variant_parse(G_VARIANT_TYPE("a(ss)"), text.c_str(), nullptr, nullptr, &error));
  GErrorPtr owned(error);
  if (!value) {
    return {};
  }
  std::vector<std::string> sources;
  GVariantIter iter;
  g_variant_iter_init(&iter, value.get());
  const char* type = nullptr;
  const char* id = nullptr;
  while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
    sources.push_back(std::string(type) + ":" + id);
  }
  return sources;
}

bool GnomeShellSession::tapSpace(const std::vector<unsigned>& modifiers) {
  if (!client_) {
    failure_ = "the session has no shell";
    return false;
  }
  std::vector<std::pair<unsigned, bool>> keys;
  for (unsigned modifier : modifiers) {
    keys.emplace_back(modifier, true);
  }
  keys.insert(keys.end(), {{kKeySpace, true}, {kKeySpace, false}});
  for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier) {
    keys.emplace_back(*modifier, false);
  }
  for (const auto& [code, pressed] : keys) {
    if (!client_->key(code, pressed)) {
      failure_ = client_->failure();
      return false;
    }
  }
  return true;
}

bool GnomeShellSession::hasOwner(const std::string& name) const {
  return client_ && client_->hasOwner(name);
}

bool GnomeShellSession::waitForStatusNotifierWatcher(std::chrono::milliseconds limit) {
  return waitUntil([&] { return hasOwner(kWatcherService); }, limit);
}

std::optional<std::vector<std::string>> GnomeShellSession::statusNotifierItems() const {
  if (!client_) {
    return std::nullopt;
  }
  GVariantPtr reply = client_->call(
      kWatcherService, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherService, "RegisteredStatusNotifierItems"), "(v)");
  if (!reply) {
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  GVariantPtr value(boxed);
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE("as"))) {
    return std::nullopt;
  }
  std::vector<std::string> items;
  GVariantIter iter;
  g_variant_iter_init(&iter, value.get());
  const char* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) {
    items.emplace_back(item);
  }
  return items;
}

// The keeper's whole work, once the test process has closed its end of the
// pipe or died: the ids it was sent, and every process with the session's
// runtime folder in its environment. grep -z reads each environment as
// lines, -x matches a whole entry.
constexpr const char* kKeeperScript = R"(extra=
while read -r pid; do extra="$extra $pid"; done
for f in $(grep -lxzF -e "$1" /proc/[0-9]*/environ 2>/dev/null); do
  p=${f#/proc/}
  kill -KILL "${p%/environ}" 2>/dev/null
done
[ -z "$extra" ] || kill -KILL $extra 2>/dev/null
exit 0
)";

void GnomeShellSession::startKeeper() {
  // The write end stays with this process alone: a child that inherited it
  // would keep the keeper waiting after the test is gone.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return;
  }
  UniqueFd readEnd(fds[0]);
  keeperPipe_.reset(fds[1]);
  std::string marker = "XDG_RUNTIME_DIR=" + runtime_.string();
  // Only calls that are safe after fork in a process with threads, up to exec.
  keeper_ = ::fork();
  if (keeper_ == 0) {
    // A session of its own: a runner that ends the test's process group on a
    // timeout leaves the keeper to end the rest.
    ::setsid();
    ::dup2(readEnd.get(), 0);
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execl("/bin/sh", "sh", "-c", kKeeperScript, "sh", marker.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

void GnomeShellSession::endKeeper() {
  keeperPipe_.reset();
  if (keeper_ <= 0) {
    return;
  }
  auto gone = [this] { return ::waitpid(keeper_, nullptr, WNOHANG) == keeper_; };
  if (!waitUntil(gone, std::chrono::seconds(20))) {
    ::kill(keeper_, SIGKILL);
    ::waitpid(keeper_, nullptr, 0);
  }
  keeper_ = -1;
}

// What the shell and the buses started lives on without them: dconf-service,
// IBus and its engines, ibus-x11 (an X client of the session's server). They
// all carry the session's runtime folder in their environment.
void GnomeShellSession::endSessionProcesses() {
  std::set<pid_t> ours;
  for (const auto* bus : {sessionBus_.get(), systemBus_.get()}) {
    if (bus != nullptr && bus->pid() > 0) {
      ours.insert(bus->pid());
    }
  }
  std::string marker = "XDG_RUNTIME_DIR=" + runtime_.string();
  // A helper that is ending may still start another; a few rounds end those.
  for (int round = 0; round < 3; ++round) {
    std::vector<pid_t> helpers = processesWith(marker, ours);
    if (helpers.empty()) {
      return;
    }
    for (pid_t pid : helpers) {
      ::kill(pid, SIGTERM);
    }
    auto allEnded = [&] {
      return std::all_of(helpers.begin(), helpers.end(), [](pid_t pid) { return ended(pid); });
    };
    if (!waitUntil(allEnded, std::chrono::seconds(10))) {
      for (pid_t pid : helpers) {
        if (!ended(pid)) {
          ::kill(pid, SIGKILL);
        }
      }
      waitUntil(allEnded, std::chrono::seconds(5));
    }
  }
}

}  // namespace vexilo::test
