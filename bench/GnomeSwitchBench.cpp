// Time from a layout switch in GNOME to the indicator's new flag: presses
// GNOME's own Super+Space through mutter's remote-desktop session, and for
// each switch takes the moment GNOME Shell records the new source (its
// mru-sources key changes, seen through GSettings as the indicator sees it)
// and the moment the indicator's "flag" log line appears. Prints the median
// and the 99th percentile of both spans, from the key and from the change.
//
//   gnome_switch_bench LOGFILE [SWITCHES]   (the session bus is GNOME's)
#include <gio/gio.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/IndicatorLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr unsigned kKeySuper = 125;  // KEY_LEFTMETA
constexpr unsigned kKeySpace = 57;   // KEY_SPACE

using vexilo::bench::flagLines;

struct Bus {
  GDBusConnection* connection = nullptr;
  std::string session;

  bool call(const char* path, const char* interface, const char* method, GVariant* arguments,
            GVariant** reply = nullptr) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(connection, kService, path, interface, method,
                                                   arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                   5000, nullptr, &error);
    if (result == nullptr) {
      std::fprintf(stderr, "%s: %s\n", method, error->message);
      g_error_free(error);
      return false;
    }
    if (reply != nullptr) {
      *reply = result;
    } else {
      g_variant_unref(result);
    }
    return true;
  }

  bool key(unsigned code, bool down) {
    return call(session.c_str(), kSessionInterface, "NotifyKeyboardKeycode",
                g_variant_new("(ub)", code, down ? TRUE : FALSE));
  }
};

double milliseconds(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

void report(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  std::printf("%s switches=%zu median_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", name, samples.size(),
              median, p99, samples.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gnome_switch_bench LOGFILE [SWITCHES]\n", stderr);
    return 2;
  }
  const char* log = argv[1];
  int switches = argc > 2 ? std::atoi(argv[2]) : 50;

  Bus bus;
  GError* error = nullptr;
  bus.connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus.connection == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 2;
  }
  GVariant* created = nullptr;
  if (!bus.call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                "CreateSession", nullptr, &created)) {
    return 2;
  }
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  bus.session = path;
  g_variant_unref(created);
  if (!bus.call(bus.session.c_str(), kSessionInterface, "Start", nullptr)) {
    return 2;
  }

  // GNOME Shell's record of the switch, as any GSettings client sees it.
  GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
  std::optional<Clock::time_point> recorded;
  g_signal_connect(settings, "changed::mru-sources",
                   G_CALLBACK(+[](GSettings*, const gchar*, gpointer at) {
                     *static_cast<std::optional<Clock::time_point>*>(at) = Clock::now();
                   }),
                   &recorded);
  g_variant_unref(g_settings_get_value(settings, "mru-sources"));

  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, log, IN_MODIFY) < 0) {
    std::fputs("cannot watch the log\n", stderr);
    return 2;
  }
  std::vector<double> fromKey;
  std::vector<double> fromChange;
  std::size_t seen = flagLines(log);
  for (int i = 0; i < switches; ++i) {
    recorded.reset();
    Clock::time_point pressed = Clock::now();
    if (!bus.key(kKeySuper, true) || !bus.key(kKeySpace, true) || !bus.key(kKeySpace, false) ||
        !bus.key(kKeySuper, false)) {
      return 1;
    }
    std::optional<Clock::time_point> flagged;
    Clock::time_point deadline = pressed + std::chrono::seconds(10);
    while (!flagged || !recorded) {
      if (Clock::now() > deadline) {
        std::fprintf(stderr, "switch %d: no %s\n", i, flagged ? "mru-sources change" : "flag line");
        return 1;
      }
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 2) > 0) {
        char buffer[4096];
        while (read(watch, buffer, sizeof buffer) > 0) {
        }
        std::size_t now = flagLines(log);
        if (now > seen) {
          seen = now;
          flagged = Clock::now();
        }
      }
    }
    fromKey.push_back(milliseconds(*flagged - pressed));
    fromChange.push_back(milliseconds(*flagged - *recorded));
    // GNOME's switcher popup closes and the indicator goes idle.
    usleep(300000);
  }
  report("gnome_key_to_flag", fromKey);
  report("gnome_change_to_flag", fromChange);
  bus.call(bus.session.c_str(), kSessionInterface, "Stop", nullptr);
  g_object_unref(settings);
  g_object_unref(bus.connection);
  return 0;
}
