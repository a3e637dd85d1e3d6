// Watches a few files that anyone may write, create or remove (inotify,
// through the toolkit), including files whose folder does not exist yet.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QTimer;

namespace vexilo::platform::qt {

class FileObserver {
 public:
  // `observer` runs on the main loop, once per burst of changes to the
  // files themselves; other files of their folders do not count.
  FileObserver(std::vector<std::filesystem::path> files, std::function<void()> observer);
  ~FileObserver();
  FileObserver(const FileObserver&) = delete;
  FileObserver& operator=(const FileObserver&) = delete;

 private:
  void rewatch();
  // What the files are now: identity, size and times of each, or absence.
  std::string state() const;

  std::vector<std::filesystem::path> files_;
  std::function<void()> observer_;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  std::unique_ptr<QTimer> settle_;
  std::string lastState_;
};

}  // namespace vexilo::platform::qt
