// Time from a click on the tray icon to the status menu on the screen: clicks
// the icon of a right-aligned trayer (bottom-right corner) through XTEST,
// waits until the menu's override-redirect window is mapped, closes it with
// Escape and waits until it is gone. Prints the median and the 99th
// percentile.
//
//   menu_latency_bench [OPENINGS]   (DISPLAY names the X server)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Waits for an override-redirect child of the root to be mapped; its window,
// or None after `limit`.
Window waitForMap(Display* display, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.override_redirect) {
        return event.xmap.window;
      }
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return None;
}

// Waits until `window` is unmapped; false after `limit`.
bool waitForUnmap(Display* display, Window window, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if ((event.type == UnmapNotify && event.xunmap.window == window) ||
          (event.type == DestroyNotify && event.xdestroywindow.window == window)) {
        return true;
      }
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int openings = argc > 1 ? std::atoi(argv[1]) : 100;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("no X display\n", stderr);
    return 2;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  int x = DisplayWidth(display, DefaultScreen(display)) - 12;
  int y = DisplayHeight(display, DefaultScreen(display)) - 12;
  KeyCode escape = XKeysymToKeycode(display, XK_Escape);
  std::vector<double> samples;
  for (int i = 0; i < openings; ++i) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    auto start = std::chrono::steady_clock::now();
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    Window menu = waitForMap(display, std::chrono::seconds(5));
    if (menu == None) {
      std::fprintf(stderr, "opening %d: no menu within 5 s\n", i + 1);
      return 1;
    }
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XFlush(display);
    waitForUnmap(display, menu, std::chrono::seconds(5));
    // Two clicks within the double-click interval (400 ms) are a double
    // click, which the tray reports as such, not as a click: the next
    // opening waits that long (outside the timing).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  std::printf("menu_open_ms openings=%zu median=%.2f p99=%.2f max=%.2f\n", samples.size(), at(0.5),
              at(0.99), samples.back());
  XCloseDisplay(display);
  return 0;
}
