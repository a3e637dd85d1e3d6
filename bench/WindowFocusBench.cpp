// Time from a focus change to the flag of the window's own layout, with a
// layout per window on: makes two windows, gives the first the second
// layout and the second the first, then moves the focus between them as a
// pager does (_NET_ACTIVE_WINDOW to the window manager) and waits for the
// indicator's "flag" log line of the layout restored. Prints the median and
// the 99th percentile of the whole, and of its first part: the request to
// the window manager's announcement of the new focus.
//
//   window_focus_bench LOGFILE [CHANGES]   (DISPLAY names the X server; a
//         window manager runs there, and the indicator with LOGFILE)
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The log's lines past what was read before.
class LogTail {
 public:
  explicit LogTail(const char* path) : path_(path) {
    std::ifstream in(path_, std::ios::ate);
    offset_ = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  }
  std::vector<std::string> newLines() {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) {
        break;  // a line still being written
      }
      lines.push_back(line);
      offset_ = in.tellg();
    }
    return lines;
  }

 private:
  const char* path_;
  std::streamoff offset_ = 0;
};

std::vector<unsigned long> rootItems(Display* display, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, type,
                         &actual, &format, &count, &after, &data) == Success &&
      actual == type && format == 32 && data != nullptr) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return items;
}

// Looks at `done` every 2 ms; false after 10 s.
template <typename Done>
bool waitFor(Done done) {
  auto start = Clock::now();
  while (!done()) {
    if (Clock::now() - start > std::chrono::seconds(10)) {
      return false;
    }
    usleep(2000);
  }
  return true;
}

void activate(Display* display, Window window, Atom activeWindow) {
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = activeWindow;
  request.xclient.format = 32;
  request.xclient.data.l[0] = 2;  // as a pager asks
  request.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
}

void print(const char* name, int changes, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double median = samples[samples.size() / 2];
  double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  std::printf("%s changes=%d median_ms=%.2f p99_ms=%.2f max_ms=%.2f\n", name, changes, median, p99,
              samples.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: window_focus_bench LOGFILE [CHANGES]\n", stderr);
    return 2;
  }
  const char* log = argv[1];
  int changes = argc > 2 ? std::atoi(argv[2]) : 50;
  if (changes < 1) {
    std::fputs("CHANGES must be at least 1\n", stderr);
    return 2;
  }
  Display* display = XkbOpenDisplay(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (display == nullptr) {
    std::fputs("no X display\n", stderr);
    return 2;
  }
  Window root = DefaultRootWindow(display);
  Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
  XSelectInput(display, root, PropertyChangeMask);

  Window windows[2];
  for (Window& window : windows) {
    window = XCreateSimpleWindow(display, root, 0, 0, 320, 200, 0, 0, WhitePixel(display, 0));
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window, &hints);
    // Not focused as it comes (a user time of 0): the focus moves only
    // when this program moves it.
    long never = 0;
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&never), 1);
    XMapWindow(display, window);
  }
  XSync(display, False);
  auto listed = [&](Window window) {
    auto all = rootItems(display, clientList, XA_WINDOW);
    return std::find(all.begin(), all.end(), window) != all.end();
  };
  auto focused = [&](Window window) {
    auto active = rootItems(display, activeWindow, XA_WINDOW);
    return active.size() == 1 && active[0] == window;
  };
  // openbox 3.6 can leave a map request unread just after its start until
  // another event wakes it: each look changes a root property, which does.
  Atom nudge = XInternAtom(display, "_VEXILO_BENCH_NUDGE", False);
  auto nudged = [&] {
    long value = 0;
    XChangeProperty(display, root, nudge, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XSync(display, False);
    return true;
  };
  if (!waitFor([&] { return nudged() && listed(windows[0]) && listed(windows[1]); })) {
    std::fputs("the window manager did not manage the windows\n", stderr);
    return 2;
  }

  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, log, IN_MODIFY) < 0) {
    std::fputs("cannot watch the log\n", stderr);
    return 2;
  }
  LogTail tail(log);
  // Waits for a "flag" line of `source`; false after 5 s, or on another
  // layout's when `strict`.
  auto flagOf = [&](const std::string& source, bool strict) {
    for (;;) {
      for (const std::string& line : tail.newLines()) {
        if (line.find("] flag ") == std::string::npos) {
          continue;
        }
        if (line.find("source=" + source) != std::string::npos) {
          return true;
        }
        if (strict) {
          return false;
        }
      }
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        return false;
      }
      char buffer[4096];
      [[maybe_unused]] ssize_t n = read(watch, buffer, sizeof buffer);
    }
  };

  // The first window on the second layout, the second on the first.
  activate(display, windows[0], activeWindow);
  if (!waitFor([&] { return focused(windows[0]); })) {
    std::fputs("the window manager did not focus the first window\n", stderr);
    return 2;
  }
  // Super+Space, which the indicator takes itself: it reaches the indicator
  // after the focus change, in the server's order. A group locked from here
  // could overtake the focus change and be undone by the first layout.
  KeyCode super = XKeysymToKeycode(display, XK_Super_L);
  KeyCode space = XKeysymToKeycode(display, XK_space);
  for (auto [key, down] : {std::pair{super, True}, std::pair{space, True}, std::pair{space, False},
                           std::pair{super, False}}) {
    XTestFakeKeyEvent(display, key, down, CurrentTime);
  }
  XFlush(display);
  if (!flagOf("xkb:ru", false)) {
    std::fputs("no flag for the second layout\n", stderr);
    return 1;
  }
  activate(display, windows[1], activeWindow);
  if (!flagOf("xkb:us", true)) {
    std::fputs("the second window kept the second layout: is the layout per window on?\n", stderr);
    return 1;
  }

  std::vector<double> toFlag;
  std::vector<double> toAnnouncement;
  for (int i = 0; i < changes; ++i) {
    Window target = windows[i % 2];
    const char* source = i % 2 == 0 ? "xkb:ru" : "xkb:us";
    // Announcements of earlier changes are not this one's.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
    auto start = Clock::now();
    activate(display, target, activeWindow);
    bool announced = false;
    while (!announced) {
      if (XPending(display) == 0) {
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) {
          std::fprintf(stderr, "the window manager did not announce focus change %d\n", i);
          return 1;
        }
        continue;
      }
      XEvent event;
      XNextEvent(display, &event);
      announced =
          event.type == PropertyNotify && event.xproperty.atom == activeWindow && focused(target);
    }
    toAnnouncement.push_back(millisecondsSince(start));
    if (!flagOf(source, true)) {
      std::fprintf(stderr, "no flag of %s after focus change %d\n", source, i);
      return 1;
    }
    toFlag.push_back(millisecondsSince(start));
    usleep(20000);  // let the indicator go idle between changes
  }
  print("window_focus_to_restored_flag", changes, toFlag);
  print("window_focus_to_wm_announcement", changes, toAnnouncement);
  XCloseDisplay(display);
  return 0;
}
