// The one walk over an application bundle's tree, shared by the early checks
// of bundle validation and by the inventory digest, so that both see the same
// objects in the same order and accept or refuse the same trees for their
// shape.
//
// The walk goes through open descriptors only: every object is reached
// relative to its parent's descriptor, never by re-resolving a path. It keeps
// its own stack rather than recursing, and each level holds one descriptor:
// a directory's names are read in full and its stream closed before any
// child is entered. The deepest legal tree (a 4,096-byte path, some 2,050
// levels) needs more than the usual soft limit of 1,024 descriptors; when a
// descriptor cannot be had for that reason, the soft limit is raised to the
// hard limit once, for the rest of the walk, and given back at its end.
//
// The names read are counted as they are read, the pending ones of every
// level included, and the walk stops as soon as they are more than its
// limit: a directory of a million names is never held in memory.
//
// A walk is one object on one thread.
#pragma once

#include <sys/resource.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/UniqueFd.h"
#include "update/check/Result.h"

namespace vexilo::BundleWalk {

// "Name.app/" names the same bundle as "Name.app", but a trailing slash
// would make an open or a status of the name follow a symbolic link; the
// path without it.
std::filesystem::path withoutTrailingSlashes(const std::filesystem::path& path);

// The bundle's root opened read-only as a directory, without following a
// link; an empty descriptor (errno set) when it is not one.
UniqueFd openRoot(const std::filesystem::path& bundle);

// The descriptors of one walk; see the top of this file for the limit rule.
class DescriptorRoom {
 public:
  DescriptorRoom() = default;
  DescriptorRoom(const DescriptorRoom&) = delete;
  DescriptorRoom& operator=(const DescriptorRoom&) = delete;
  ~DescriptorRoom();

  // openat(directory, name, flags | O_CLOEXEC), with the rule above.
  UniqueFd openAt(int directory, const std::string& name, int flags);
  // A second descriptor of `fd`, with the rule above.
  UniqueFd duplicate(int fd);

 private:
  template <typename Call>
  int get(Call call) {
    int fd = call();
    if (fd < 0 && errno == EMFILE && raise()) {
      fd = call();
    }
    return fd;
  }
  bool raise();

  std::optional<struct rlimit> original_;
};

// Why the names of a directory were not all taken.
enum class NamesFault {
  unreadable,  // the system refused (errno says why)
  tooMany,     // more names than the walk's limit
};

// Reads the names of the directory behind `directory` (without "." and
// ".."), adding each to `counted` as it is read and stopping as soon as
// `counted` exceeds `maxNames`. For `unreadable`, `error` is the system's.
std::optional<NamesFault> readNames(DescriptorRoom& room, int directory,
                                    std::vector<std::string>& names, std::size_t& counted,
                                    std::size_t maxNames, int& error);

template <typename Error>
class Walk;

// What a walk's user decides about the objects it meets.
template <typename Error>
class Client {
 public:
  virtual ~Client() = default;

  // One name read in the directory behind `parent`; `path` is the object's
  // path relative to the root, "/"-joined. Judges the object and answers
  // its descriptor, opened through `room`, when the walk is to enter it as
  // a directory, or an empty descriptor when the object is done with.
  virtual Result<UniqueFd, Error> child(DescriptorRoom& room, int parent,
                                                  const std::string& name,
                                                  const std::string& path) = 0;

  // The names of the directory at `path`, as read, before any is judged;
  // may reorder them.
  virtual void namesRead(const std::string& path, std::vector<std::string>& names) {
    (void)path;
    (void)names;
  }

  // Every child of the directory behind `directory` has been walked.
  virtual std::optional<Error> directoryDone(int directory) {
    (void)directory;
    return std::nullopt;
  }

  // Reading the names of the directory at `path` failed with the system's
  // error `error`.
  virtual Error namesUnreadable(const std::string& path, int error) = 0;

  // More names than the walk's limit.
  virtual Error tooManyNames() = 0;
};

template <typename Error>
class Walk {
 public:
  // `maxNames`: how many names below the root the tree may hold in all.
  Walk(Client<Error>& client, std::size_t maxNames) : client_(client), maxNames_(maxNames) {}
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Walks the tree below `root`, depth first, each directory's children in
  // the order its names were read (after Client::namesRead). The first
  // error ends the walk.
  std::optional<Error> run(UniqueFd root) {
    if (auto failure = enter(std::move(root), "")) {
      return failure;
    }
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next < top.names.size()) {
        // Taken out, so that a long listing shrinks as it is walked.
        const std::string name = std::move(top.names[top.next++]);
        const std::string path = top.path.empty() ? name : top.path + "/" + name;
        auto child = client_.child(room_, top.fd.get(), name, path);
        if (!child) {
          return child.error();
        }
        // `top` may move when the stack grows; nothing below uses it.
        if (child.value()) {
          if (auto failure = enter(std::move(child).value(), path)) {
            return failure;
          }
        }
        continue;
      }
      if (auto failure = client_.directoryDone(top.fd.get())) {
        return failure;
      }
      stack_.pop_back();
    }
    return std::nullopt;
  }

 private:
  struct Frame {
    UniqueFd fd;
    std::string path;
    std::vector<std::string> names;
    std::size_t next = 0;
  };

  std::optional<Error> enter(UniqueFd directory, const std::string& path) {
    Frame frame{std::move(directory), path, {}, 0};
    int error = 0;
    if (auto fault = readNames(room_, frame.fd.get(), frame.names, counted_, maxNames_, error)) {
      if (*fault == NamesFault::tooMany) {
        return client_.tooManyNames();
      }
      return client_.namesUnreadable(path, error);
    }
    client_.namesRead(path, frame.names);
    stack_.push_back(std::move(frame));
    return std::nullopt;
  }

  // First, so that the descriptor limit is given back only after every
  // descriptor of the stack below is closed.
  DescriptorRoom room_;
  Client<Error>& client_;
  const std::size_t maxNames_;
  std::size_t counted_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace vexilo::BundleWalk
