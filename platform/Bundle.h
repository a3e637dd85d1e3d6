// The bundle the program runs from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/PropertyList.h"

namespace vexilo::platform {

struct Bundle {
  // X.app for an executable at X.app/Contents/MacOS/<name>; otherwise the
  // executable's own directory.
  std::filesystem::path bundlePath;
  std::filesystem::path executablePath;
  // True only for the X.app layout; only then are Info.plist values read.
  bool isAppBundle = false;
  PlistDictionary infoDictionary;

  // CFBundleIdentifier when it is a non-empty text.
  std::optional<std::string> identifier() const;
  // An Info.plist value, when present and a text.
  std::optional<std::string> infoString(const std::string& key) const;
};

// The bundle whose root directory is `app` (X.app), with the values of its
// Contents/Info.plist; none when that file is missing or holds no dictionary.
Bundle bundleAt(const std::filesystem::path& app);

// Works out the bundle of an executable path (which should be absolute and
// free of symbolic links, as /proc/self/exe gives it).
Bundle bundleForExecutable(const std::filesystem::path& executable);

// The running program's bundle, from /proc/self/exe; read once. For the
// program's edge only (the modes and the module entries): the system names
// the bundle only through the executable's path; every other part is handed
// the Bundle it works on.
const Bundle& mainBundle();

}  // namespace vexilo::platform
