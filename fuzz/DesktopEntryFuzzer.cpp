// Feeds arbitrary bytes to the autostart entry's reader and writer:
//  - as the text of our entry in the autostart folder, read by the login
//    item's status over a real file: an entry judged enabled must start
//    exactly our executable, as a session manager decodes its Exec line;
//  - as the keys of an entry: what the reader gives, written back as an
//    entry, reads the same;
//  - as the path of the executable: an Exec value made for it decodes to
//    that path alone, and our own entry for it reads back as enabled.
// The decoding here follows the Desktop Entry rules on its own (the string
// escapes, then the Exec quoting, then the field codes), independently of
// the writer. A broken promise aborts, like a sanitizer report.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/login/DesktopEntry.h"
#include "platform/login/XdgLoginItems.h"

namespace {

using namespace vexilo::platform;

void require(bool promise, const char* what) {
  if (!promise) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// The one argument an Exec value starts, or nullopt when it is not exactly
// one quoted argument without field codes.
std::optional<std::string> soleArgument(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    if (++i == value.size()) {
      return std::nullopt;
    }
    switch (value[i]) {
      case 's':
        unescaped += ' ';
        break;
      case 'n':
        unescaped += '\n';
        break;
      case 't':
        unescaped += '\t';
        break;
      case 'r':
        unescaped += '\r';
        break;
      case '\\':
        unescaped += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"') {
    return std::nullopt;
  }
  std::string unquoted;
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '"' || c == '`' || c == '$') {
      return std::nullopt;
    }
    if (c == '\\') {
      c = unescaped[++i];
      if (i + 1 == unescaped.size() || (c != '"' && c != '`' && c != '$' && c != '\\')) {
        return std::nullopt;
      }
    }
    unquoted += c;
  }
  std::string argument;
  for (std::size_t i = 0; i < unquoted.size(); ++i) {
    if (unquoted[i] == '%') {
      if (i + 1 == unquoted.size() || unquoted[i + 1] != '%') {
        return std::nullopt;
      }
      ++i;
    }
    argument += unquoted[i];
  }
  return argument;
}

const std::string executable = "/opt/Vexilo.app/Contents/MacOS/Vexilo";
std::filesystem::path autostart;

XdgLoginItemService service(const std::string& program) {
  XdgLoginEnvironment environment;
  environment.bundleIdentifier = "com.example.vexilo";
  environment.isAppBundle = true;
  environment.executablePath = program;
  environment.autostartDirectory = autostart;
  return XdgLoginItemService(environment, [](const std::vector<std::string>&) { return false; });
}

void writeEntry(std::string_view text) {
  std::ofstream out(autostart / "com.example.vexilo.desktop", std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  autostart = std::filesystem::temp_directory_path() /
              ("vexilo-desktop-entry-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(autostart);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(autostart, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The entry as the login item's status reads it.
  std::map<std::string, std::string> keys = desktopEntryKeys(text);
  writeEntry(text);
  const long status = service(executable).status();
  require(status == 0 || status == 1 || status == 2, "status of an entry that exists");
  if (status != 0) {
    require(keys["Type"] == "Application", "an application entry");
    require(soleArgument(keys["Exec"]) == executable, "the entry starts our executable alone");
  }

  // Its keys written back.
  std::string rewritten = "[Desktop Entry]\n";
  for (const auto& [key, value] : keys) {
    require(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
            "one line each");
    require(key.find('=') == std::string::npos, "the key ends at the first =");
    rewritten += key + "=" + value + "\n";
  }
  require(desktopEntryKeys(rewritten) == keys, "keys written back read the same");

  // The bytes as the executable's path.
  if (std::optional<std::string> exec = desktopExecValue(text)) {
    require(soleArgument(*exec) == text, "the Exec value starts exactly the path");
    std::optional<std::string> entry = autostartEntryText(std::string(text));
    require(entry.has_value(), "an entry for a path with an Exec value");
    require(desktopEntryKeys(*entry)["Exec"] == *exec, "the entry holds the Exec value");
    writeEntry(*entry);
    require(service(std::string(text)).status() == 1, "our own entry reads as enabled");
  }
  return 0;
}
