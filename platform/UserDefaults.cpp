#include "platform/UserDefaults.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/Bundle.h"
#include "core/Log.h"
#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "platform/PropertyListNodes.h"
#include "platform/PropertyListShape.h"
#include "core/UniqueFd.h"

namespace vexilo::platform {

namespace {

// Names tried, in order, for keeping a file that is not a property list
// before it is replaced; past the last one the write is refused instead.
constexpr int kCorruptCopies = 100;

// What the domain's file holds, read afresh. Only `present` carries a tree,
// and then always a dictionary: the tree itself is written back, so values
// this program never reads (dates, UIDs, wide integers) stay as they were.
struct StoredFile {
  enum class State { present, missing, unreadable, notADictionary };
  State state = State::missing;
  PlistNode root;
  PlistFormat format = PlistFormat::xml;
  std::error_code error;
};

StoredFile load(const std::filesystem::path& file) {
  StoredFile stored;
  std::error_code error;
  std::optional<std::string> bytes = readWholeFileFollowingLinks(file, 16 * 1024 * 1024, &error);
  if (!bytes) {
    stored.state = error == std::errc::no_such_file_or_directory ? StoredFile::State::missing
                                                                 : StoredFile::State::unreadable;
    stored.error = error;
    return stored;
  }
  // An integer past 64 bits would be written back as another number: such
  // a file is no property list the store can keep, like a broken one.
  if (measurePropertyList(*bytes).clampedIntegers == 0) {
    stored.root = parsePropertyListNode(*bytes);
  }
  if (!stored.root || plist_get_node_type(stored.root.get()) != PLIST_DICT) {
    stored.root.reset();
    stored.state = StoredFile::State::notADictionary;
    return stored;
  }
  stored.state = StoredFile::State::present;
  stored.format = formatOf(*bytes);
  return stored;
}

// A new name for the file beside it ("<name>.plist.corrupt", then
// ".corrupt.1" and so on), never replacing an earlier copy. The file keeps
// its own name too until the fresh one takes it over atomically.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file) {
  for (int copy = 0; copy < kCorruptCopies; ++copy) {
    std::string aside = file.string() + ".corrupt";
    if (copy > 0) {
      aside += "." + std::to_string(copy);
    }
    if (::link(file.c_str(), aside.c_str()) == 0) {
      return aside;
    }
    if (errno != EEXIST) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void reportRefusal(const std::filesystem::path& file, const std::string& reason) {
  logLine("defaults write refused path=" + file.string() + " error=" + reason);
}

// The tree the next write starts from; null when writing would destroy
// something the user had (then nothing is written and the reason logged).
PlistNode treeToChange(const std::filesystem::path& file, StoredFile stored) {
  switch (stored.state) {
    case StoredFile::State::present:
      return std::move(stored.root);
    case StoredFile::State::missing:
      return PlistNode(plist_new_dict());
    case StoredFile::State::unreadable:
      // The values may all be there, only out of reach for now; a file
      // holding just the new key would replace them for good.
      reportRefusal(file, stored.error.message());
      return nullptr;
    case StoredFile::State::notADictionary:
      if (auto aside = keepAside(file)) {
        logLine("defaults unreadable file kept path=" + file.string() +
                         " copy=" + aside->string());
        return PlistNode(plist_new_dict());
      }
      reportRefusal(file, "no room to keep the unreadable file");
      return nullptr;
  }
  return nullptr;
}

bool writeTree(const std::filesystem::path& file, plist_t root, PlistFormat format) {
  std::string bytes = serializePropertyListNode(root, format);
  if (bytes.empty() && format == PlistFormat::binary) {
    // Text that is not UTF-8 (an X server's layout name may be any bytes)
    // has no binary form; the XML form keeps every byte of it, where the
    // binary one would lose the value or the user's new choice.
    bytes = serializePropertyListNode(root, PlistFormat::xml);
  }
  if (bytes.empty()) {
    reportRefusal(file, "the values have no property-list form");
    return false;
  }
  std::error_code error;
  if (!writeFileAtomically(file, bytes, 0600, &error)) {
    reportRefusal(file, error.message());
    return false;
  }
  return true;
}

// Links followed before a write gives up on the chain, as the system does.
constexpr int kMaxLinks = 40;

// The file a write replaces: the domain's file itself, or, when that is a
// symbolic link (a dotfiles folder often keeps the real one), the file at
// the end of its links, so that the link stays and its target takes the
// new content. nullopt, with the reason, when the chain cannot be followed
// or ends in a folder that does not exist: a write then would replace the
// link itself.
std::optional<std::filesystem::path> fileToReplace(const std::filesystem::path& file,
                                                   std::error_code& error) {
  std::filesystem::path path = file;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        error = std::error_code(errno, std::system_category());
        return std::nullopt;
      }
      // A missing file is made; only the domain's own folder is created
      // when missing, never one a link names.
      if (hop > 0 && !std::filesystem::is_directory(path.parent_path(), error)) {
        if (!error) {
          error = std::make_error_code(std::errc::no_such_file_or_directory);
        }
        return std::nullopt;
      }
      return path;
    }
    if (!S_ISLNK(info.st_mode)) {
      return path;
    }
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) {
      return std::nullopt;
    }
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  error = std::error_code(ELOOP, std::system_category());
  return std::nullopt;
}

// An exclusive advisory lock on the folder of the domain's file, held from
// reading the file to replacing it, so that two processes (two indicators
// on two displays, or a command-line mode beside the indicator) writing
// different keys never lose one another's values. Without a folder to lock
// (it cannot be made or opened) the write goes on unlocked and fails on its
// own if it must.
class WriterLock {
 public:
  explicit WriterLock(const std::filesystem::path& file) {
    const std::filesystem::path dir = file.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    fd_ = UniqueFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (fd_ && ::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd fd_;
};

// What a write holds from reading the file to replacing it: this process's
// lock, the folder's, and the file to replace (none, the refusal logged,
// when a link at the name cannot be followed).
struct Writing {
  Writing(std::mutex& mutex, const std::filesystem::path& file) : lock(mutex), writers(file) {
    std::error_code error;
    target = fileToReplace(file, error);
    if (!target) {
      reportRefusal(file, error.message());
    }
  }
  std::lock_guard<std::mutex> lock;
  WriterLock writers;
  std::optional<std::filesystem::path> target;
};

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
  StoredFile stored = load(file_);
  PlistDictionary dict;
  if (stored.state != StoredFile::State::present) {
    return dict;
  }
  // A value of a type the program does not keep leaves out only its key.
  plist_dict_iter rawIterator = nullptr;
  plist_dict_new_iter(stored.root.get(), &rawIterator);
  MallocPtr<void> iterator(rawIterator);
  while (iterator) {
    char* rawKey = nullptr;
    plist_t node = nullptr;
    plist_dict_next_item(stored.root.get(), rawIterator, &rawKey, &node);
    MallocPtr<char> key(rawKey);
    if (node == nullptr) {
      break;
    }
    if (auto value = valueOfNode(node); value && key) {
      dict.insert_or_assign(key.get(), std::move(*value));
    }
  }
  return dict;
}

std::optional<PlistValue> UserDefaults::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  StoredFile stored = load(file_);
  if (stored.state != StoredFile::State::present) {
    return std::nullopt;
  }
  plist_t node = plist_dict_get_item(stored.root.get(), key.c_str());
  if (node == nullptr) {
    return std::nullopt;
  }
  return valueOfNode(node);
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
  Writing writing(mutex_, file_);
  const auto& target = writing.target;
  if (!target) {
    return false;
  }
  StoredFile stored = load(*target);
  const PlistFormat format = stored.format;
  PlistNode root = treeToChange(*target, std::move(stored));
  if (!root) {
    return false;
  }
  plist_dict_set_item(root.get(), key.c_str(), nodeOfValue(value).release());
  return writeTree(*target, root.get(), format);
}

bool UserDefaults::remove(const std::string& key) {
  Writing writing(mutex_, file_);
  const auto& target = writing.target;
  if (!target) {
    return false;
  }
  StoredFile stored = load(*target);
  switch (stored.state) {
    case StoredFile::State::missing:
    case StoredFile::State::notADictionary:
      // Nothing is stored under the key; the file stays as it is.
      return true;
    case StoredFile::State::unreadable:
      reportRefusal(*target, stored.error.message());
      return false;
    case StoredFile::State::present:
      break;
  }
  if (plist_dict_get_item(stored.root.get(), key.c_str()) == nullptr) {
    return true;
  }
  plist_dict_remove_item(stored.root.get(), key.c_str());
  return writeTree(*target, stored.root.get(), stored.format);
}

}  // namespace vexilo::platform
