// The user's defaults: one property-list file per domain under
// ~/Library/Preferences, read afresh on every access so that values written
// by another process (or another instance) are seen at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PropertyList.h"

namespace vexilo::platform {

class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);

  // The domain of the running program: its bundle identifier, else its
  // executable's name, under the current HOME.
  static UserDefaults& standard();
  static std::filesystem::path fileForDomain(const std::string& home, const std::string& domain);

  std::optional<PlistValue> object(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  bool boolean(const std::string& key) const;
  // False when the file could not be written; the stored values are unchanged then.
  bool set(const std::string& key, PlistValue value);
  bool remove(const std::string& key);

  // Every stored value; empty for a missing, unreadable or corrupt file.
  PlistDictionary all() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  // Serialises read-modify-write cycles within this process.
  mutable std::mutex mutex_;
};

}  // namespace vexilo::platform
