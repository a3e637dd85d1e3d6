// The tray host's death and return, as a running indicator sees them: ends
// trayer and times until the taskbar window is shown, then starts a new
// trayer and times until the flag is docked in it and until the taskbar
// window is gone again. Prints the median and the 99th percentile of each.
//
//   tray_host_bench LOGFILE [ROUNDS]   (DISPLAY names the X server; the
//                 indicator runs there, with LOGFILE, without a tray host)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Windows of a dying trayer vanish while they are looked at.
int ignoreError(Display*, XErrorEvent*) {
  return 0;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

std::vector<Window> children(Display* display, Window window) {
  Window root = None;
  Window parent = None;
  Window* list = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &list, &count) == 0) {
    return {};
  }
  std::vector<Window> out(list, list + count);
  if (list != nullptr) {
    XFree(list);
  }
  return out;
}

// The taskbar window, found by its class's instance name, when it is shown.
bool taskbarWindowShown(Display* display) {
  for (Window top : children(display, DefaultRootWindow(display))) {
    XClassHint hint{};
    if (XGetClassHint(display, top, &hint) == 0) {
      continue;
    }
    bool ours = hint.res_name != nullptr && std::strcmp(hint.res_name, "vexilo-dock") == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (ours) {
      return viewable(display, top);
    }
  }
  return false;
}

// An icon docked in a tray: a shown window with _XEMBED_INFO below a top-level one.
bool iconDocked(Display* display, Window window, int depth, Atom xembed) {
  for (Window child : children(display, window)) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (depth > 0 &&
        XGetWindowProperty(display, child, xembed, 0, 2, False, AnyPropertyType, &type, &format,
                           &items, &left, &data) == Success &&
        type != None) {
      XFree(data);
      if (viewable(display, child)) {
        return true;
      }
      continue;
    }
    if (data != nullptr) {
      XFree(data);
    }
    if (iconDocked(display, child, depth + 1, xembed)) {
      return true;
    }
  }
  return false;
}

// Milliseconds until `done` holds, looked at every 2 ms; -1 after 60 s.
double millisecondsUntil(Clock::time_point start, const std::function<bool()>& done) {
  while (!done()) {
    if (Clock::now() - start > std::chrono::seconds(60)) {
      return -1;
    }
    usleep(2000);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

pid_t startTrayer() {
  const char* argv[] = {"trayer", "--edge",      "bottom",  "--align",       "right", "--height",
                        "24",     "--widthtype", "request", "--SetDockType", "true",  nullptr};
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int status = posix_spawnp(&pid, "trayer", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return status == 0 ? pid : -1;
}

void print(const char* name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty() || samples.front() < 0) {
    std::printf("%s failed\n", name);
    return;
  }
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  std::printf("%s rounds=%zu median_ms=%.0f p99_ms=%.0f\n", name, samples.size(), at(0.5),
              at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: tray_host_bench LOGFILE [ROUNDS]\n", stderr);
    return 2;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fputs("no X display\n", stderr);
    return 2;
  }
  XSetErrorHandler(ignoreError);
  Atom xembed = XInternAtom(display, "_XEMBED_INFO", False);
  Window root = DefaultRootWindow(display);
  auto docked = [&] { return iconDocked(display, root, 0, xembed); };
  auto shown = [&] { return taskbarWindowShown(display); };

  pid_t trayer = startTrayer();
  if (trayer < 0 || millisecondsUntil(Clock::now(), docked) < 0) {
    std::fputs("the flag was not docked in a first trayer\n", stderr);
    return 2;
  }
  // The rounds begin once the launch's check has seen the flag docked.
  auto launchChecked = [&] {
    std::ifstream in(argv[1]);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("PLACEMENT launch ok") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  if (millisecondsUntil(Clock::now(), launchChecked) < 0) {
    std::fputs("the launch's check did not find the flag docked\n", stderr);
    return 2;
  }
  std::vector<double> toWindow;
  std::vector<double> toDocked;
  std::vector<double> toWindowGone;
  for (int i = 0; i < rounds; ++i) {
    auto death = Clock::now();
    kill(trayer, SIGKILL);
    waitpid(trayer, nullptr, 0);
    toWindow.push_back(millisecondsUntil(death, shown));
    auto birth = Clock::now();
    trayer = startTrayer();
    toDocked.push_back(millisecondsUntil(birth, docked));
    toWindowGone.push_back(millisecondsUntil(birth, [&] { return !shown(); }));
  }
  kill(trayer, SIGTERM);
  waitpid(trayer, nullptr, 0);
  print("tray_host_death_to_taskbar_window", toWindow);
  print("new_tray_host_to_docked_flag", toDocked);
  print("new_tray_host_to_taskbar_window_gone", toWindowGone);
  XCloseDisplay(display);
  return 0;
}
