#include "app/EntryPoint.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "app/Doctor.h"
#include "core/Log.h"
#include "core/ProgramValues.h"
#include "app/ModuleEntries.h"
#include "login/LoginModes.h"
#include "platform/Bundle.h"

namespace vexilo {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 2;


int runVersion(std::ostream& out) {
  out << versionLine() << '\n';
  return kSuccess;
}

constexpr std::string_view kUsage =
    "Usage: vexilo [MODE] [--feed URL]\n"
    "\n"
    "Without a mode, Vexilo shows the current keyboard layout as a flag in the\n"
    "system tray and switches layouts with Super+Space. A mode does one thing,\n"
    "prints its result and exits; when several are given, the first one listed\n"
    "here runs.\n"
    "\n"
    "Modes:\n"
    "  --version           print the version\n"
    "  -h, --help          print this text\n"
    "  --doctor            print a diagnostic report for support\n"
    "  --check-update      look for a newer release\n"
    "  --install-update    look for a newer release and download it\n"
    "  --autostart-status  print the launch-at-login state\n"
    "  --enable-login      start Vexilo at login (writes its autostart entry)\n"
    "  --disable-login     stop starting Vexilo at login\n"
    "\n"
    "Options:\n"
    "  --feed URL          the update feed to read instead of the configured one\n"
    "                      (with --check-update and --install-update)\n"
    "\n"
    "Exit status: 0 on success or when there is nothing to do, 2 on failure.\n";

int runHelp(std::ostream& out) {
  out << kUsage;
  return kSuccess;
}

// Modes that need the toolkit or the update machinery (OpenSSL, ICU, libcurl)
// live in modules of their own, so that the light modes start without
// loading any of it. The build names the modules' files (see CMakeLists.txt).
using ModuleMain = modules::EntryFunction;
using ModuleEntry = modules::Entry;

constexpr ModuleEntry kDesktopMain =
    VEXILO_MODULE_ENTRY("desktop module", VEXILO_DESKTOP_MODULE_FILE, vexilo_desktop_main);
constexpr ModuleEntry kCheckUpdateMain =
    VEXILO_MODULE_ENTRY("update module", VEXILO_UPDATE_MODULE_FILE, vexilo_check_update_main);
constexpr ModuleEntry kInstallUpdateMain =
    VEXILO_MODULE_ENTRY("update module", VEXILO_UPDATE_MODULE_FILE, vexilo_install_update_main);

void writeProgramLogLine(const char* message, size_t size) {
  logLine(std::string_view(message, size));
}

void closeProgramLog() {
  closeLog();
}

// Loads the module and returns its entry, or the reason it cannot be had.
ModuleMain loadModuleEntry(const ModuleEntry& entry, std::string& reason) {
  std::string path = (platform::mainBundle().bundlePath / entry.file).string();
  // Kept loaded until the process ends: threads and exit handlers may live in it.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = ::dlerror();
    reason = std::string("cannot load the ") + entry.name + " " + path + ": " +
             (error != nullptr ? error : "unknown error");
    return nullptr;
  }
  auto main = reinterpret_cast<ModuleMain>(::dlsym(module, entry.symbol));
  if (main == nullptr) {
    reason = std::string("the ") + entry.name + " " + path + " has no " + entry.symbol;
  }
  return main;
}

int callModuleEntry(ModuleMain main, const std::vector<std::string>& arguments) {
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  return main(modules::programForModules(), static_cast<int>(copies.size()), argv.data());
}

int runInteractive(const std::vector<std::string>& arguments) {
  std::string reason;
  ModuleMain main = loadModuleEntry(kDesktopMain, reason);
  if (main == nullptr) {
    std::fprintf(stderr, "Vexilo: %s\n", reason.c_str());
    return 1;
  }
  return callModuleEntry(main, arguments);
}

// A one-shot mode in a module. The module prints its own lines and flushes
// them before it returns. Nothing goes to standard error: a bundle without
// its module answers with the mode's failure line, `failurePrefix` and what
// could not be loaded, and the failure status.
int runOneShotModule(const ModuleEntry& entry, std::string_view failurePrefix,
                     const std::vector<std::string>& arguments, std::ostream& out) {
  std::string reason;
  ModuleMain main = loadModuleEntry(entry, reason);
  if (main == nullptr) {
    out << failurePrefix << reason << '\n';
    return kFailure;
  }
  // Whatever this side has buffered goes first.
  out.flush();
  return callModuleEntry(main, arguments);
}

}  // namespace

namespace modules {

const VexiloProgram* programForModules() {
  static const VexiloProgram program{&writeProgramLogLine, &closeProgramLog, logFilePath.c_str()};
  return &program;
}

}  // namespace modules

std::string versionLine() {
  return std::string("Vexilo ") + vxVersion + " (build " + std::to_string(vxBuild) +
         ", Command+Space switcher)";
}

std::string_view usageText() {
  return kUsage;
}

int runMode(Mode mode, const std::vector<std::string>& arguments, std::ostream& out) {
  switch (mode) {
    case Mode::version:
      return runVersion(out);
    case Mode::help:
      return runHelp(out);
    case Mode::interactive:
      return runInteractive(arguments);
    case Mode::checkUpdate:
      return runOneShotModule(kCheckUpdateMain, "check=failed ", arguments, out);
    case Mode::installUpdate:
      return runOneShotModule(kInstallUpdateMain, "install=failed ", arguments, out);
    case Mode::autostartStatus:
      return runAutostartStatus(mainLoginSystem(), out);
    case Mode::enableLogin:
      return runEnableLogin(mainLoginSystem(), out);
    case Mode::disableLogin:
      return runDisableLogin(mainLoginSystem(), out);
    case Mode::doctor:
      return runDoctor(out);
  }
  return kFailure;
}

}  // namespace vexilo
