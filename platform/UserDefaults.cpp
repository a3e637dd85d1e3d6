#include "platform/UserDefaults.h"

#include "platform/Bundle.h"
#include "platform/ProcessInfo.h"

namespace vexilo::platform {

namespace {

PlistDictionary readDictionary(const std::filesystem::path& file) {
  auto value = readPropertyListFile(file);
  if (!value || !value->dictionary()) {
    return {};
  }
  return *value->dictionary();
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path UserDefaults::fileForDomain(const std::string& home,
                                                  const std::string& domain) {
  return std::filesystem::path(home) / "Library" / "Preferences" / (domain + ".plist");
}

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults = [] {
    const Bundle& bundle = mainBundle();
    std::string domain = bundle.identifier().value_or(bundle.executablePath.filename().string());
    if (domain.empty()) {
      domain = "Vexilo";
    }
    return UserDefaults(fileForDomain(homeDirectory(), domain));
  }();
  return defaults;
}

PlistDictionary UserDefaults::all() const {
  std::lock_guard lock(mutex_);
  return readDictionary(file_);
}

std::optional<PlistValue> UserDefaults::object(const std::string& key) const {
  PlistDictionary dict = all();
  auto it = dict.find(key);
  if (it == dict.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto value = object(key);
  if (!value || !value->string()) {
    return std::nullopt;
  }
  return *value->string();
}

bool UserDefaults::boolean(const std::string& key) const {
  auto value = object(key);
  if (!value) {
    return false;
  }
  if (const bool* b = value->boolean()) {
    return *b;
  }
  if (const std::int64_t* i = value->integer()) {
    return *i != 0;
  }
  return false;
}

bool UserDefaults::set(const std::string& key, PlistValue value) {
  std::lock_guard lock(mutex_);
  PlistDictionary dict = readDictionary(file_);
  dict.insert_or_assign(key, std::move(value));
  return writePropertyListFile(file_, PlistValue(std::move(dict)));
}

bool UserDefaults::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  PlistDictionary dict = readDictionary(file_);
  if (dict.erase(key) == 0) {
    return true;
  }
  return writePropertyListFile(file_, PlistValue(std::move(dict)));
}

}  // namespace vexilo::platform
