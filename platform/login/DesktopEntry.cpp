#include "platform/login/DesktopEntry.h"

#include "platform/TextEncoding.h"

namespace vexilo::platform {

namespace {

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      return true;
    }
  }
  return false;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> desktopExecValue(std::string_view program) {
  if (program.empty() || hasControlCharacter(program) || !isUtf8(program)) {
    return std::nullopt;
  }
  // Always quoted, so that no character of the path can split it into two
  // arguments or reach a shell-like expansion; inside quotes only these four
  // are special. "%" starts a field code anywhere in the value.
  std::string quoted = "\"";
  for (char c : program) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  // The file holds the value as a string, whose own escapes are undone before
  // the quoting is read: every backslash is written twice. Control
  // characters, the other escaped ones, were refused above.
  std::string value;
  value.reserve(quoted.size() + 8);
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else {
      value += c;
    }
  }
  return value;
}

std::map<std::string, std::string> desktopEntryKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  bool inDesktopEntry = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.front() == '[') {
      inDesktopEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inDesktopEntry) {
      continue;
    }
    auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      continue;
    }
    keys[std::string(trimmed(line.substr(0, equals)))] =
        std::string(trimmed(line.substr(equals + 1)));
  }
  return keys;
}

}  // namespace vexilo::platform
