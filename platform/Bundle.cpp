/*
 * Builds Bundle values from paths. bundleForExecutable checks for the X.app/Contents/MacOS layout,
 * and only then does bundleAt load Contents/Info.plist into infoDictionary, which identifier and
 * infoString read. mainBundle resolves /proc/self/exe once and keeps the result for the life of
 * the process.
 */
#include "platform/Bundle.h"

#include <system_error>

namespace vexilo::platform {

std::optional<std::string> Bundle::identifier() const {
  auto id = infoString("CFBundleIdentifier");
  // An empty identifier counts as absent, so callers only need to handle nullopt.
  if (!id || id->empty()) {
    return std::nullopt;
  }
  return id;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  auto it = infoDictionary.find(key);
  // A present key whose value is not text also yields nullopt.
  if (it == infoDictionary.end() || !it->second.string()) {
    return std::nullopt;
  }
  return *it->second.string();
}

Bundle bundleAt(const std::filesystem::path& app) {
  Bundle bundle;
  bundle.bundlePath = app;
  bundle.isAppBundle = true;
  if (auto info = readPropertyListFile(app / "Contents" / "Info.plist")) {
    if (const PlistDictionary* dict = info->dictionary()) {
      bundle.infoDictionary = *dict;
    }
  }
  return bundle;
}

Bundle bundleForExecutable(const std::filesystem::path& executable) {
  Bundle bundle;
  bundle.executablePath = executable;
  std::filesystem::path macos = executable.parent_path();
  std::filesystem::path contents = macos.parent_path();
  std::filesystem::path app = contents.parent_path();
  // For /opt/X.app/Contents/MacOS/x this gives macos=/opt/X.app/Contents/MacOS,
  // contents=/opt/X.app/Contents and app=/opt/X.app; a directory named just ".app" is rejected.
  bool inApp = macos.filename() == "MacOS" && contents.filename() == "Contents" &&
               app.extension() == ".app" && app.filename() != ".app";
  if (!inApp) {
    bundle.bundlePath = macos;
    return bundle;
  }
  Bundle found = bundleAt(app);
  found.executablePath = executable;
  return found;
}

const Bundle& mainBundle() {
  static const Bundle bundle = [] {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link leads to the empty path, which gives a bundle with empty paths and no
    // identifier.
    return bundleForExecutable(ec ? std::filesystem::path() : exe);
  }();
  return bundle;
}

}  // namespace vexilo::platform
