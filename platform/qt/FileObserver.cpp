#include "platform/qt/FileObserver.h"

#include <sys/stat.h>

#include <QFileSystemWatcher>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <set>
#include <system_error>

namespace vexilo::platform::qt {

namespace {

// A writer that replaces a file (write a copy, rename it over) or makes its
// folder first changes several things within a few milliseconds; one call
// covers them all.
constexpr int kSettleMilliseconds = 100;

QString qtPath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

FileObserver::FileObserver(std::vector<std::filesystem::path> files, std::function<void()> observer)
    : files_(std::move(files)),
      observer_(std::move(observer)),
      watcher_(std::make_unique<QFileSystemWatcher>()),
      settle_(std::make_unique<QTimer>()) {
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMilliseconds);
  lastState_ = state();
  QObject::connect(settle_.get(), &QTimer::timeout, settle_.get(), [this] {
    // The folders are watched too, and they see every other file come and
    // go: a menu rebuilt for a stranger's file would lose the user's place
    // in it while open.
    std::string now = state();
    if (now == lastState_) {
      return;
    }
    lastState_ = std::move(now);
    if (observer_) {
      observer_();
    }
  });
  auto changed = [this] {
    // A file replaced or removed drops out of inotify's watch, and a folder
    // made meanwhile can now be watched closer to the file.
    rewatch();
    settle_->start();
  };
  QObject::connect(watcher_.get(), &QFileSystemWatcher::fileChanged, settle_.get(), changed);
  QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, settle_.get(), changed);
  rewatch();
}

FileObserver::~FileObserver() = default;

std::string FileObserver::state() const {
  std::string state;
  for (const auto& file : files_) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      state += "-;";
      continue;
    }
    state += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' +
             std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
             std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
             std::to_string(st.st_ctim.tv_nsec) + ';';
  }
  return state;
}

void FileObserver::rewatch() {
  std::set<std::filesystem::path> wanted;
  for (const auto& file : files_) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      wanted.insert(file);
    }
    // The folder sees the file come and go; while the folder itself is
    // missing, the nearest one that exists sees it made.
    std::filesystem::path folder = file.parent_path();
    while (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
      if (folder == folder.parent_path()) {
        break;
      }
      folder = folder.parent_path();
    }
    if (!folder.empty()) {
      wanted.insert(folder);
    }
  }
  QStringList stale;
  for (const QString& path : watcher_->files() + watcher_->directories()) {
    if (wanted.count(std::filesystem::path(path.toStdString())) == 0) {
      stale.append(path);
    }
  }
  if (!stale.isEmpty()) {
    watcher_->removePaths(stale);
  }
  QStringList fresh;
  QStringList current = watcher_->files() + watcher_->directories();
  for (const auto& path : wanted) {
    if (!current.contains(qtPath(path))) {
      fresh.append(qtPath(path));
    }
  }
  if (!fresh.isEmpty()) {
    watcher_->addPaths(fresh);
  }
}

}  // namespace vexilo::platform::qt
