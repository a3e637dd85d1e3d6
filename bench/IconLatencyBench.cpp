// Time from a layout change to the indicator's new icon: locks the XKB
// group alternately on two layouts with different flags and waits for the
// indicator's "flag" log line, which it writes right after setting the
// icon. Prints the median and the 99th percentile.
//
//   icon_latency_bench LOGFILE [CHANGES]   (DISPLAY names the X server)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/IndicatorLog.h"

namespace {

using vexilo::bench::flagLines;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: icon_latency_bench LOGFILE [CHANGES]\n", stderr);
    return 2;
  }
  const char* log = argv[1];
  int changes = argc > 2 ? std::atoi(argv[2]) : 200;
  Display* display = XkbOpenDisplay(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (display == nullptr) {
    std::fputs("no X display\n", stderr);
    return 2;
  }
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, log, IN_MODIFY) < 0) {
    std::fputs("cannot watch the log\n", stderr);
    return 2;
  }
  std::vector<double> samples;
  std::size_t seen = flagLines(log);
  for (int i = 0; i < changes; ++i) {
    unsigned group = static_cast<unsigned>((i + 1) % 2);  // ru, us, ru, ...
    auto start = std::chrono::steady_clock::now();
    XkbLockGroup(display, XkbUseCoreKbd, group);
    XFlush(display);
    bool done = false;
    while (!done) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        std::fprintf(stderr, "no flag line after change %d\n", i);
        return 1;
      }
      char buffer[4096];
      [[maybe_unused]] ssize_t n = read(watch, buffer, sizeof buffer);
      std::size_t now = flagLines(log);
      if (now > seen) {
        seen = now;
        done = true;
      }
    }
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    usleep(20000);  // let the indicator go idle between changes
  }
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  std::printf("icon_latency_changes=%d median_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", changes, median,
              p99, samples.back());
  XCloseDisplay(display);
  return 0;
}
