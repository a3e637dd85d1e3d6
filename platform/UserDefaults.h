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
  // executable's name, under the current HOME. For the program's edge only:
  // one object per file keeps its writers in step, so the edge makes it once
  // and hands it on.
  static UserDefaults& standard();
  static std::filesystem::path fileForDomain(const std::string& home, const std::string& domain);

  std::optional<PlistValue> object(const std::string& key) const;
  std::optional<std::string> string(const std::string& key) const;
  bool boolean(const std::string& key) const;
  // Every other value in the file, of whatever type, is written back as it
  // was. False when nothing was written: the file could not be written, or
  // could not be read for another reason than not existing (the stored
  // values are out of reach, not gone; the refusal is logged). A file that
  // is not a dictionary property list is kept beside it as
  // "<name>.plist.corrupt" before the fresh one replaces it. A symbolic
  // link at the file's name stays: the file it leads to is replaced. Writers
  // in other processes wait for each other (a lock on the file's folder), so
  // none loses another's value. Every refusal is logged.
  bool set(const std::string& key, PlistValue value);
  bool remove(const std::string& key);

  // Every stored value of a type the program keeps; empty for a missing,
  // unreadable or corrupt file.
  PlistDictionary all() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  // Serialises read-modify-write cycles within this process; the folder's
  // lock serialises them across processes.
  mutable std::mutex mutex_;
};

}  // namespace vexilo::platform
