/*
 * Holds the walk's non-template parts. It trims trailing slashes and opens the root without
 * following a link. Its descriptor room raises the soft descriptor limit once on EMFILE and
 * restores it when destroyed. It also reads one directory's names, bounded by the walk's total,
 * through a second descriptor.
 */
#include "update/install/BundleWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace vexilo::BundleWalk {

namespace {


struct DirectoryCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace

std::filesystem::path withoutTrailingSlashes(const std::filesystem::path& path) {
  std::filesystem::path trimmed = path;
  // "Name.app/" becomes "Name.app". "/" is kept as it is, because it has no relative path to trim.
  while (trimmed.has_relative_path() && !trimmed.has_filename()) {
    trimmed = trimmed.parent_path();
  }
  return trimmed;
}

UniqueFd openRoot(const std::filesystem::path& bundle) {
  return UniqueFd(::open(withoutTrailingSlashes(bundle).c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

DescriptorRoom::~DescriptorRoom() {
  // Set only by a successful raise(), so only a limit this room changed is given back.
  if (original_) {
    ::setrlimit(RLIMIT_NOFILE, &*original_);
  }
}

UniqueFd DescriptorRoom::openAt(int directory, const std::string& name, int flags) {
  return UniqueFd(get([&] { return ::openat(directory, name.c_str(), flags | O_CLOEXEC); }));
}

UniqueFd DescriptorRoom::duplicate(int fd) {
  return UniqueFd(get([&] { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }));
}

// After one success original_ is set, so the limit is raised at most once per room. For example, a
// soft limit of 1,024 is set to the hard limit.
bool DescriptorRoom::raise() {
  if (original_) {
    return false;
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
    return false;
  }
  struct rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    return false;
  }
  // Recorded only after setrlimit succeeds, so a failed raise leaves nothing to restore.
  original_ = limit;
  return true;
}

std::optional<NamesFault> readNames(DescriptorRoom& room, int directory,
                                    std::vector<std::string>& names, std::size_t& counted,
                                    std::size_t maxNames, int& error) {
  // A duplicate is used so that closedir closes it and not the descriptor the walk's frame keeps.
  UniqueFd duplicate = room.duplicate(directory);
  if (!duplicate) {
    error = errno;
    return NamesFault::unreadable;
  }
  DirectoryStream stream(::fdopendir(duplicate.get()));
  if (!stream) {
    error = errno;
    return NamesFault::unreadable;
  }
  // Released only once fdopendir succeeds. If fdopendir fails, the UniqueFd still closes the
  // duplicate.
  duplicate.release();  // the stream owns it now
  // The duplicate shares the file position of the walk's descriptor; start
  // from the beginning whatever read it before.
  ::rewinddir(stream.get());
  for (;;) {
    // readdir returns null both at the end and on error; only errno tells the two apart.
    errno = 0;
    const dirent* record = ::readdir(stream.get());
    if (record == nullptr) {
      if (errno != 0) {
        error = errno;
        return NamesFault::unreadable;
      }
      return std::nullopt;
    }
    const std::string_view name = record->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    // Checked before the name is kept: memory stays bounded by the limit,
    // not by what one directory holds.
    if (counted >= maxNames) {
      // counted runs across the whole walk. With maxNames 3, a fourth name anywhere in the tree
      // ends the walk before that name is stored.
      return NamesFault::tooMany;
    }
    ++counted;
    names.emplace_back(name);
  }
}

}  // namespace vexilo::BundleWalk
