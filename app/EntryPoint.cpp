#include "app/EntryPoint.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "app/Module.h"
#include "login/LoginModes.h"
#include "platform/Bundle.h"
#include "update/check/UpdateFeed.h"
#include "update/install/InstallPath.h"

namespace vexilo {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 2;

struct ModeArgument {
  std::string_view argument;
  Mode mode;
};

// The order of this table is the order in which modes win.
constexpr std::array<ModeArgument, 7> kModeArguments{{
    {"--version", Mode::version},
    {"--doctor", Mode::doctor},
    {"--check-update", Mode::checkUpdate},
    {"--install-update", Mode::installUpdate},
    {"--autostart-status", Mode::autostartStatus},
    {"--enable-login", Mode::enableLogin},
    {"--disable-login", Mode::disableLogin},
}};

int runVersion(std::ostream& out) {
  out << versionLine() << '\n';
  return kSuccess;
}

// The indicator lives in a module of its own (Qt and X11), so that the
// one-shot modes start without loading the toolkit. Only C types cross: this
// executable carries its own copy of the C++ runtime.
constexpr const char* kDesktopModule = "Contents/PlugIns/libvexilo-desktop.so";
constexpr const char* kDesktopEntry = "vexilo_desktop_main";
using DesktopMain = int (*)(int, char**);

int runInteractive(const std::vector<std::string>& arguments) {
  std::string path = (platform::mainBundle().bundlePath / kDesktopModule).string();
  // Kept loaded until the process ends: the toolkit's threads and exit
  // handlers live in it.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    std::fprintf(stderr, "Vexilo: cannot load the desktop module %s: %s\n", path.c_str(),
                 reason != nullptr ? reason : "unknown error");
    return 1;
  }
  auto entry = reinterpret_cast<DesktopMain>(::dlsym(module, kDesktopEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "Vexilo: the desktop module %s has no %s\n", path.c_str(), kDesktopEntry);
    return 1;
  }
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  return entry(static_cast<int>(copies.size()), argv.data());
}

int runCheckUpdate(const std::vector<std::string>& arguments, std::ostream& out) {
  if (auto feed = feedArgument(arguments)) {
    updateFeedOverride = *feed;
  }
  auto result = fetchAvailableUpdate(vxBuild, vxVersion);
  if (!result) {
    out << "check=failed " << result.error().description() << '\n';
    return kFailure;
  }
  const std::optional<UpdateInfo>& release = result.value();
  if (!release) {
    out << "check=uptodate version=" << vxVersion << " build=" << vxBuild << '\n';
    return kSuccess;
  }
  out << "check=available version=" << release->version << " build=" << release->build
      << " url=" << release->url << '\n';
  return kSuccess;
}

int runInstallUpdate(const std::vector<std::string>& arguments, std::ostream& out) {
  if (auto feed = feedArgument(arguments)) {
    updateFeedOverride = *feed;
  }
  auto result = fetchAvailableUpdate(vxBuild, vxVersion);
  if (!result) {
    out << "install=failed " << result.error().description() << '\n';
    return kFailure;
  }
  const std::optional<UpdateInfo>& release = result.value();
  if (!release) {
    out << "install=uptodate" << '\n';
    return kSuccess;
  }
  auto installed = performUpdate(*release, platform::mainBundle().bundlePath);
  if (!installed) {
    out << "install=failed " << installed.error().description() << '\n';
    return kFailure;
  }
  out << "install=staged version=" << release->version << '\n';
  return kSuccess;
}

}  // namespace

Mode selectMode(const std::vector<std::string>& arguments) {
  for (const auto& [argument, mode] : kModeArguments) {
    if (std::find(arguments.begin(), arguments.end(), argument) != arguments.end()) {
      return mode;
    }
  }
  return Mode::interactive;
}

std::optional<std::string> feedArgument(const std::vector<std::string>& arguments) {
  auto feed = std::find(arguments.begin(), arguments.end(), "--feed");
  if (feed == arguments.end() || std::next(feed) == arguments.end()) {
    return std::nullopt;
  }
  return *std::next(feed);
}

std::string versionLine() {
  return std::string("Vexilo ") + vxVersion + " (build " + std::to_string(vxBuild) +
         ", Command+Space switcher)";
}

int runMode(Mode mode, const std::vector<std::string>& arguments, std::ostream& out) {
  switch (mode) {
    case Mode::version:
      return runVersion(out);
    case Mode::interactive:
      return runInteractive(arguments);
    case Mode::checkUpdate:
      return runCheckUpdate(arguments, out);
    case Mode::installUpdate:
      return runInstallUpdate(arguments, out);
    case Mode::autostartStatus:
      return runAutostartStatus(mainLoginSystem(), out);
    case Mode::enableLogin:
      return runEnableLogin(mainLoginSystem(), out);
    case Mode::disableLogin:
      return runDisableLogin(mainLoginSystem(), out);
    case Mode::doctor:
      // Not available in this build yet: fail quietly rather than pretend.
      return kFailure;
  }
  return kFailure;
}

}  // namespace vexilo
