// The bundle inventory digest on real trees in a temporary directory.
#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/UniqueFd.h"
#include "platform/crypto/Sha256.h"
#include "tests/support/TempDir.h"
#include "update/install/UpdateBundleInventory.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
namespace inventory = UpdateBundleInventory;
using inventory::Failure;

// A directory reached by descriptor, so that trees deeper than the system's
// path limit can be built and removed.
class Dir {
 public:
  // Owns `fd`. open() and mkdir() do not check it, so a failed open only shows when the next call
  // on the descriptor fails.
  explicit Dir(UniqueFd fd) : fd_(std::move(fd)) {}
  static Dir open(const fs::path& path) {
    return Dir(UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  }

  // Creates `name` in this directory and returns it opened. fchmodat follows because mkdirat's
  // mode is reduced by the umask; without it, modes such as 0757, 02755 or 01755 that the refusal
  // cases need might not come out as given.
  Dir mkdir(const std::string& name, mode_t mode = 0755) const {
    EXPECT_EQ(::mkdirat(fd_.get(), name.c_str(), mode), 0) << name;
    EXPECT_EQ(::fchmodat(fd_.get(), name.c_str(), mode, 0), 0) << name;
    return Dir(UniqueFd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  }

  // Creates or truncates `name` and writes `content` in one write. openat's mode applies only to a
  // new file and is reduced by the umask, so fchmod sets it exactly, also when an existing file is
  // rewritten.
  void write(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    UniqueFd file(
        ::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    ASSERT_TRUE(file) << name;
    ASSERT_EQ(::write(file.get(), content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::fchmod(file.get(), mode), 0);
  }

  // A file of `size` bytes without writing them (sparse; reads as zeros).
  void sparse(const std::string& name, off_t size) const {
    // O_TRUNC and then ftruncate set the length to exactly `size` whether or not the file existed,
    // so FileSizeLimits can resize "a" in place.
    UniqueFd file(
        ::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(file) << name;
    ASSERT_EQ(::ftruncate(file.get(), size), 0);
  }

  // O_CLOEXEC is always added to `flags`.
  UniqueFd openFile(const std::string& name, int flags = O_RDONLY) const {
    return UniqueFd(::openat(fd_.get(), name.c_str(), flags | O_CLOEXEC));
  }

  int fd() const { return fd_.get(); }

  // Removes everything below this directory, however deep.
  void clear() const {
    // fdopendir takes over the descriptor it is given and closedir closes it. The listing
    // therefore runs on a duplicate, and fd_ stays open for the removals.
    UniqueFd copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    DIR* stream = ::fdopendir(copy.release());
    // The copy shares the position of earlier listings of this directory.
    ::rewinddir(stream);
    // Names are collected first and removed only after the stream is closed, so the listing never
    // runs while entries are being deleted.
    std::vector<std::pair<std::string, bool>> names;
    while (const dirent* record = ::readdir(stream)) {
      std::string name = record->d_name;
      if (name != "." && name != "..") {
        names.emplace_back(name, record->d_type == DT_DIR);
      }
    }
    ::closedir(stream);
    for (const auto& [name, directory] : names) {
      if (directory) {
        // Each level recurses through a descriptor opened relative to its parent, so the depth is
        // bounded by descriptors, one held per level, rather than by path length. With O_NOFOLLOW,
        // an entry that has become a link is not followed.
        Dir(UniqueFd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW)))
            .clear();
        ::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR);
      } else {
        ::unlinkat(fd_.get(), name.c_str(), 0);
      }
    }
  }

 private:
  UniqueFd fd_;
};

class InventoryTest : public ::testing::Test {
 public:
  // bundle_ can be built from dir_ because dir_ is declared before it. chmod follows mkdir because
  // mkdir's mode is reduced by the umask.
  InventoryTest() : bundle_(dir_ / "Test.app") {
    EXPECT_EQ(::mkdir(bundle_.c_str(), 0755), 0);
    EXPECT_EQ(::chmod(bundle_.c_str(), 0755), 0);
    root_ = std::make_unique<Dir>(Dir::open(bundle_));
  }
  // Removes everything below the bundle by descriptor, which reaches trees deeper than the path
  // limit, such as the 2,048-level and 4,096-byte ones below.
  ~InventoryTest() override { root_->clear(); }

  const Dir& root() const { return *root_; }
  const fs::path& bundle() const { return bundle_; }

  // Returns the digest's hex string or the failure's case name. The two cannot be confused,
  // because a digest is always 64 lower-case hex characters, as isHexDigest checks.
  std::string outcome(const inventory::Seams& seams = {}) const {
    auto result = inventory::digest(bundle_, seams);
    return result ? result.value() : std::string(inventory::caseName(result.error()));
  }

  // A small bundle the change cases start from.
  void makeExample() const {
    // Makes Contents/Info.plist with 3 bytes and a 100,000-byte executable at
    // Contents/MacOS/Vexilo, the paths that the hook cases below target.
    Dir contents = root().mkdir("Contents");
    contents.write("Info.plist", "abc");
    Dir macos = contents.mkdir("MacOS");
    macos.write("Vexilo", std::string(100'000, 'x'), 0755);
  }

  test::TempDir dir_;
  fs::path bundle_;
  std::unique_ptr<Dir> root_;
};

// The lower-case hex of the SHA-256 of `bytes`, in the same form that outcome() returns for a
// digest.
std::string hexOfSha256(const std::vector<std::uint8_t>& bytes) {
  return platform::hexLower(*platform::sha256(bytes));
}

// True only for exactly 64 lower-case hex characters, which tells a digest apart from a failure
// name.
bool isHexDigest(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(c) && !std::isupper(c);
         });
}

TEST_F(InventoryTest, WorkedExampleStreamByteForByte) {
  Dir contents = root().mkdir("Contents");
  contents.write("Info.plist", "abc", 0644);

  // The canonical stream, written out as the format lays it down.
  std::vector<std::uint8_t> stream = {'V', 'X', 'B', 'U', 'N', 'D', 'L', 'E', '1', 0x00};
  stream.insert(stream.end(), {0x44, 0, 0, 0, 0, 0x00, 0x49});
  stream.insert(stream.end(),
                {0x44, 0, 0, 0, 8, 'C', 'o', 'n', 't', 'e', 'n', 't', 's', 0x00, 0x49});
  stream.insert(stream.end(), {0x46, 0, 0, 0, 0x13});
  for (char c : std::string("Contents/Info.plist")) {
    stream.push_back(static_cast<std::uint8_t>(c));
  }
  stream.insert(stream.end(), {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 3});
  const auto abc = *platform::sha256(std::vector<std::uint8_t>{'a', 'b', 'c'});
  stream.insert(stream.end(), abc.begin(), abc.end());
  // The stream adds up as 10 header bytes, 7 for the root, 15 for Contents, 5, the 19-byte path,
  // 10, and the 32-byte SHA-256 of "abc": 10+7+15+5+19+10+32 = 98.
  ASSERT_EQ(stream.size(), 98u);

  // The library's result is checked both against the stream hashed here and against a fixed value.
  // BundleCommandsTest expects the same value from the release tool for the same tree.
  EXPECT_EQ(outcome(), hexOfSha256(stream));
  // Golden value, computed once from the stream above by an independent
  // script; it changes only if the format does.
  EXPECT_EQ(outcome(), "3d0fdbb1113dd4b743cc5e63861061e251c49b137b576527f3b29c30734600be");
}

TEST_F(InventoryTest, RootOnly) {
  // An empty 0755 bundle, whose stream is the header and the root entry alone, 17 bytes in all.
  EXPECT_EQ(outcome(), "1e1a1b4694d9eb6a089385fc8dfa2abfdd8bfc7ad32840ba01d22cc1f22d5fd3");
  ASSERT_EQ(::chmod(bundle().c_str(), 0700), 0);
  // Only the owner's execute bit is left: mode bytes 00 40.
  std::vector<std::uint8_t> stream = {'V', 'X',  'B', 'U', 'N', 'D', 'L',  'E', '1',
                                      0,   0x44, 0,   0,   0,   0,   0x00, 0x40};
  EXPECT_EQ(outcome(), hexOfSha256(stream));
}

TEST_F(InventoryTest, OnlyExecuteBitsCount) {
  makeExample();
  Dir contents = Dir::open(bundle() / "Contents");
  const std::string base = outcome();
  ASSERT_TRUE(isHexDigest(base)) << base;

  struct Mode {
    mode_t mode;
    bool sameDigest;
  };
  // Read bits alone, including 0000, leave the digest as it is for 0644, while any execute bit
  // changes it. Group and world write bits are left out because they get the entry refused as
  // metadata instead of hashed.
  for (Mode m : {Mode{0600, true}, Mode{0400, true}, Mode{0444, true}, Mode{0000, true},
                 Mode{0744, false}, Mode{0654, false}, Mode{0645, false}, Mode{0755, false}}) {
    SCOPED_TRACE(m.mode);
    ASSERT_EQ(::fchmodat(contents.fd(), "Info.plist", m.mode, 0), 0);
    EXPECT_EQ(outcome() == base, m.sameDigest);
  }
  // Each execute bit is its own difference.
  ASSERT_EQ(::fchmodat(contents.fd(), "Info.plist", 0744, 0), 0);
  // 0744 and 0654 set different execute bits, so their digests must differ from each other as well
  // as from the base.
  const std::string owner = outcome();
  ASSERT_EQ(::fchmodat(contents.fd(), "Info.plist", 0654, 0), 0);
  EXPECT_NE(outcome(), owner);
}

TEST_F(InventoryTest, ContentsAndNamesChangeTheDigest) {
  makeExample();
  Dir contents = Dir::open(bundle() / "Contents");
  const std::string base = outcome();
  contents.write("Info.plist", "abd");
  const std::string edited = outcome();
  EXPECT_NE(edited, base);
  // Writing "abc" back restores the digest even though the file was rewritten twice, so only the
  // current contents count.
  contents.write("Info.plist", "abc");
  EXPECT_EQ(outcome(), base);
  // An empty directory is an entry of its own and changes the digest.
  contents.mkdir("Resources");
  EXPECT_NE(outcome(), base);
}

TEST_F(InventoryTest, SameDigestWhateverOrderNamesAreListed) {
  Dir contents = root().mkdir("Contents");
  // These names differ in case, punctuation and a non-ASCII letter. With the directory "a0" and
  // its child added, the order must be fixed across files and directories alike.
  for (const char* name : {"b", "a", "C", "a.b", "a-b", "ab", "é", "z"}) {
    contents.write(name, name);
  }
  contents.mkdir("a0").write("x", "x");
  const std::string listed = outcome();
  ASSERT_TRUE(isHexDigest(listed)) << listed;

  // namesRead lets the test reorder each directory's names after they are read. Equal digests show
  // that the walk sorts the names itself rather than keeping the listing's order.
  inventory::Seams reversed;
  reversed.namesRead = [](std::vector<std::string>& names) {
    std::reverse(names.begin(), names.end());
  };
  EXPECT_EQ(outcome(reversed), listed);
  // Fixed seeds give the same five orders on every run.
  for (unsigned seed = 1; seed <= 5; ++seed) {
    inventory::Seams shuffled;
    shuffled.namesRead = [seed](std::vector<std::string>& names) {
      std::shuffle(names.begin(), names.end(), std::mt19937(seed));
    };
    EXPECT_EQ(outcome(shuffled), listed) << seed;
  }
}

TEST_F(InventoryTest, RootRefusals) {
  makeExample();
  auto failureAt = [](const fs::path& path) {
    auto result = inventory::digest(path);
    return result ? std::string("ok") : std::string(inventory::caseName(result.error()));
  };
  const fs::path base = dir_.path();
  fs::create_directory_symlink(bundle(), base / "Link.app");
  fs::copy_file(bundle() / "Contents" / "Info.plist", base / "File.app");
  fs::create_directory(base / "Other.App");
  fs::create_directory(base / "NoExtension");

  // Only the real directory with its lower-case .app name passes, with or without a trailing
  // slash. A link to it is refused even with a slash that would resolve through it, and so are a
  // file, a missing path, .App, no extension and the empty path.
  EXPECT_EQ(failureAt(bundle()), "ok");
  EXPECT_EQ(failureAt(bundle().string() + "/"), "ok");
  EXPECT_EQ(failureAt(base / "Link.app"), "invalidRoot");
  EXPECT_EQ(failureAt((base / "Link.app").string() + "/"), "invalidRoot");
  EXPECT_EQ(failureAt(base / "File.app"), "invalidRoot");
  EXPECT_EQ(failureAt(base / "Missing.app"), "invalidRoot");
  EXPECT_EQ(failureAt(base / "Other.App"), "invalidRoot");
  EXPECT_EQ(failureAt(base / "NoExtension"), "invalidRoot");
  EXPECT_EQ(failureAt(""), "invalidRoot");
}

TEST_F(InventoryTest, EntriesThatAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const Dir& contents)> make;
    const char* expected;
  };
  // Each case starts from Contents holding Info.plist "abc" and adds one thing. A null expectation
  // means the tree must still be accepted.
  const std::vector<Case> cases = {
      {"plain NFC name", [](const Dir& d) { d.write("caf\xC3\xA9", "x"); }, nullptr},
      {"symbolic link to a file",
       [](const Dir& d) { ASSERT_EQ(::symlinkat("Info.plist", d.fd(), "link"), 0); },
       "invalidEntry"},
      {"symbolic link to a directory",
       [](const Dir& d) { ASSERT_EQ(::symlinkat("..", d.fd(), "up"), 0); }, "invalidEntry"},
      {"pipe", [](const Dir& d) { ASSERT_EQ(::mkfifoat(d.fd(), "pipe", 0644), 0); },
       "invalidEntry"},
      {"case-only duplicate files",
       [](const Dir& d) {
         // Names that differ only in case count as duplicates, and the next case shows the same
         // for directories.
         d.write("Read.txt", "1");
         d.write("read.txt", "2");
       },
       "invalidEntry"},
      {"case-only duplicate directories",
       [](const Dir& d) {
         d.mkdir("Res");
         d.mkdir("res");
       },
       "invalidEntry"},
      {"duplicate by full case folding (\xC3\x9F and SS)",
       [](const Dir& d) {
         d.write("STRASSE", "1");
         // The literal is split so that "e" is not taken as one more hex digit of the \x9F escape.
         d.write(
             "stra\xC3\x9F"
             "e",
             "2");
       },
       "invalidEntry"},
      {"NFD name", [](const Dir& d) { d.write("cafe\xCC\x81", "x"); }, "invalidEntry"},
      {"backslash", [](const Dir& d) { d.write("a\\b", "x"); }, "invalidEntry"},
      {"tab", [](const Dir& d) { d.write("a\tb", "x"); }, "invalidEntry"},
      {"format character U+200E", [](const Dir& d) { d.write("a\xE2\x80\x8E", "x"); },
       "invalidEntry"},
      {"not UTF-8", [](const Dir& d) { d.write("a\xFF", "x"); }, "invalidEntry"},
      {"group-writable file", [](const Dir& d) { d.write("w", "x", 0664); }, "metadata"},
      {"world-writable directory", [](const Dir& d) { d.mkdir("w", 0757); }, "metadata"},
      {"set-user-id file", [](const Dir& d) { d.write("s", "x", 04755); }, "metadata"},
      {"set-group-id directory", [](const Dir& d) { d.mkdir("s", 02755); }, "metadata"},
      {"sticky directory", [](const Dir& d) { d.mkdir("t", 01755); }, "metadata"},
      {"an extended attribute",
       [](const Dir& d) {
         // Any user extended attribute, even a one-byte one, gets the bundle refused.
         UniqueFd f = d.openFile("Info.plist");
         ASSERT_EQ(::fsetxattr(f.get(), "user.note", "x", 1, 0), 0);
       },
       "metadata"},
      // Linux names carry a namespace; the quarantine name never matches.
      {"quarantine attribute in the user namespace",
       [](const Dir& d) {
         UniqueFd f = d.openFile("Info.plist");
         ASSERT_EQ(::fsetxattr(f.get(), "user.com.apple.quarantine", "x", 1, 0), 0);
       },
       "metadata"},
      {"an access-control list",
       [](const Dir& d) {
         UniqueFd f = d.openFile("Info.plist");
         // The named user entry and the mask make an ACL beyond what the mode bits carry, which
         // the digest refuses.
         acl_t acl = ::acl_from_text("u::rw-,u:nobody:r--,g::r--,m::r--,o::r--");
         ASSERT_NE(acl, nullptr);
         ASSERT_EQ(::acl_set_fd(f.get(), acl), 0);
         ::acl_free(acl);
       },
       "metadata"},
      {"no-dump attribute",
       [](const Dir& d) {
         // Reads the inode flags, adds no-dump and writes them back, so the other flags are kept.
         UniqueFd f = d.openFile("Info.plist");
         int flags = 0;
         ASSERT_EQ(::ioctl(f.get(), FS_IOC_GETFLAGS, &flags), 0);
         flags |= FS_NODUMP_FL;
         ASSERT_EQ(::ioctl(f.get(), FS_IOC_SETFLAGS, &flags), 0);
       },
       "metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // clear() empties the bundle so each case starts without the previous case's entries.
    root().clear();
    Dir contents = root().mkdir("Contents");
    contents.write("Info.plist", "abc");
    c.make(contents);
    const std::string result = outcome();
    if (c.expected == nullptr) {
      EXPECT_TRUE(isHexDigest(result)) << c.name << ": " << result;
    } else {
      EXPECT_EQ(result, c.expected) << c.name;
    }
  }
}

// Immutable and append-only need CAP_LINUX_IMMUTABLE, which a container may
// withhold even from root.
TEST_F(InventoryTest, ImmutableAndAppendOnlyFiles) {
  Dir contents = root().mkdir("Contents");
  contents.write("Info.plist", "abc");
  ASSERT_TRUE(isHexDigest(outcome()));
  UniqueFd file = contents.openFile("Info.plist");
  int original = 0;
  // The original flags are restored after each flag is tried; an immutable file could not
  // otherwise be removed by the fixture's clear().
  ASSERT_EQ(::ioctl(file.get(), FS_IOC_GETFLAGS, &original), 0);
  for (int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    int flags = original | flag;
    // Without the capability the set fails and the test is skipped before that flag has changed
    // anything.
    if (::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) != 0) {
      GTEST_SKIP() << "cannot set inode attribute " << flag << ": " << std::strerror(errno);
    }
    EXPECT_EQ(outcome(), "metadata") << flag;
    ASSERT_EQ(::ioctl(file.get(), FS_IOC_SETFLAGS, &original), 0);
  }
  // With the flags restored, the tree is accepted again.
  EXPECT_TRUE(isHexDigest(outcome()));
}

TEST_F(InventoryTest, MetadataTestOnADescriptor) {
  root().write("plain", "x");
  root().write("tagged", "x");
  UniqueFd plain = root().openFile("plain");
  UniqueFd tagged = root().openFile("tagged");
  // fs_inventory_metadata_ok gives 1 for a plain file and 0 once it has an attribute, even an
  // empty one. Removing the attribute gives 1 again, and an invalid descriptor gives 0.
  EXPECT_EQ(fs_inventory_metadata_ok(plain.get()), 1);
  ASSERT_EQ(::fsetxattr(tagged.get(), "user.x", "", 0, 0), 0);
  EXPECT_EQ(fs_inventory_metadata_ok(tagged.get()), 0);
  ASSERT_EQ(::fremovexattr(tagged.get(), "user.x"), 0);
  EXPECT_EQ(fs_inventory_metadata_ok(tagged.get()), 1);
  EXPECT_EQ(fs_inventory_metadata_ok(-1), 0);
}

TEST_F(InventoryTest, FileSizeLimits) {
  Dir contents = root().mkdir("Contents");
  // Sparse files reach the size limits without using disk space: maxFileBytes is accepted, and one
  // byte more is refused as limit.
  contents.sparse("a", inventory::maxFileBytes);
  EXPECT_TRUE(isHexDigest(outcome()));
  contents.sparse("a", inventory::maxFileBytes + 1);
  EXPECT_EQ(outcome(), "limit");

  // Two files of the largest size reach the total exactly.
  contents.sparse("a", inventory::maxFileBytes);
  contents.sparse("b", inventory::maxFileBytes);
  ASSERT_EQ(inventory::maxFileBytes * 2, inventory::maxTotalBytes);
  EXPECT_TRUE(isHexDigest(outcome()));
  contents.write("c", "1");
  EXPECT_EQ(outcome(), "limit");
}

TEST_F(InventoryTest, EntryCountLimit) {
  Dir contents = root().mkdir("Contents");
  // The root and Contents are two entries.
  for (std::size_t i = 0; i < inventory::maxEntries - 2; ++i) {
    // Writes maxEntries − 2 empty files named by their index, so with the root and Contents there
    // are exactly maxEntries entries.
    contents.write(std::to_string(i), "");
  }
  EXPECT_TRUE(isHexDigest(outcome()));
  // One entry past maxEntries is refused as limit.
  contents.write("one-more", "");
  EXPECT_EQ(outcome(), "limit");
}

TEST_F(InventoryTest, PathLengthLimit) {
  // 17 names of 240 bytes joined by 16 slashes: 4,096 bytes.
  const std::string name(240, 'n');
  // One directory at the bundle's top, 15 nested below it and a file make up the 17 names. The
  // second file's extra "x" makes the path 4,097 bytes, one past the limit.
  Dir at = root().mkdir(name);
  for (int i = 0; i < 15; ++i) {
    // Assigning the new Dir closes the previous one, so building the tree keeps only a couple of
    // descriptors open at a time.
    at = at.mkdir(name);
  }
  at.write(name, "x");
  EXPECT_TRUE(isHexDigest(outcome()));
  at.write(name + "x", "x");
  EXPECT_EQ(outcome(), "limit");
}

// Carries the fixture into the thread and the result out of it through pthread's single pointer
// argument.
struct DeepTreeRun {
  const InventoryTest* fixture;
  std::string result;
};

TEST_F(InventoryTest, DeepestTreeWithinALowDescriptorLimit) {
  // 2,048 nested one-letter directories: a 4,095-byte path, about as deep
  // as a legal tree can be.
  {
    // The enclosing block closes the deepest directory's descriptor before the limit is lowered.
    Dir at = root().mkdir("a");
    for (int i = 1; i < 2048; ++i) {
      at = at.mkdir("a");
    }
  }
  struct rlimit original {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // clear() in the destructor holds one descriptor per level, about 2,048, once the original limit
  // is back. A hard limit below 2,100 could therefore not remove the tree.
  if (original.rlim_max < 2100) {
    GTEST_SKIP() << "hard descriptor limit " << original.rlim_max << " below the tree's depth";
  }
  struct rlimit low = original;
  // A soft limit of 256, far below the 2,048 levels, so the walk cannot keep a descriptor open for
  // every level.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // On a thread with a 1 MiB stack, an eighth of the usual main-thread
  // stack: the walk's frames stay small however deep the tree.
  std::string result;
  // A lambda without captures converts to the plain function pointer that pthread_create takes.
  auto run = [](void* self) -> void* {
    auto* test = static_cast<DeepTreeRun*>(self);
    test->result = test->fixture->outcome();
    return nullptr;
  };
  DeepTreeRun state{this, {}};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(::pthread_create(&thread, &attributes, run, &state), 0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attributes);
  result = state.result;
  // Read before the original limit is restored, so it shows the soft limit as the digest left it.
  struct rlimit after {};
  ::getrlimit(RLIMIT_NOFILE, &after);
  ::setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_TRUE(isHexDigest(result)) << result;
  // The raised limit is given back.
  EXPECT_EQ(after.rlim_cur, 256u);
}

TEST_F(InventoryTest, FileChangingWhileHashed) {
  makeExample();
  const fs::path executable = bundle() / "Contents" / "MacOS" / "Vexilo";
  struct Case {
    const char* name;
    std::function<void(int fd)> change;
  };
  // Each case changes the executable once, from the first chunkHashed call for its path while the
  // digest is still reading it, and all three cases must be reported as changed.
  for (const Case& c : std::vector<Case>{
           {"grows", [](int fd) { ASSERT_EQ(::write(fd, "more", 4), 4); }},
           {"shrinks", [](int fd) { ASSERT_EQ(::ftruncate(fd, 70'000), 0); }},
           {"rewritten in place, same size", [](int fd) { ASSERT_EQ(::pwrite(fd, "y", 1, 0), 1); }},
       }) {
    SCOPED_TRACE(c.name);
    // The previous case altered the file, so it is written again at 100,000 bytes before each
    // case.
    Dir::open(executable.parent_path()).write("Vexilo", std::string(100'000, 'x'), 0755);
    // Opened before the digest runs so the hook only has to write; O_APPEND makes the growing
    // write land at the end.
    UniqueFd writer(::open(executable.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(writer);
    bool changed = false;
    inventory::Seams seams;
    seams.chunkHashed = [&](const std::string& path, std::uint64_t) {
      if (path == "Contents/MacOS/Vexilo" && !changed) {
        changed = true;
        c.change(writer.get());
      }
    };
    EXPECT_EQ(outcome(seams), "changed");
    EXPECT_TRUE(changed);
  }
}

TEST_F(InventoryTest, ObjectReplacedBetweenStatusAndOpen) {
  makeExample();
  Dir contents = Dir::open(bundle() / "Contents");
  struct Case {
    const char* name;
    const char* target;
    std::function<void()> replace;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"file swapped for another file", "Contents/Info.plist",
       [&] {
         contents.write("other", "xyz");
         ASSERT_EQ(::renameat(contents.fd(), "other", contents.fd(), "Info.plist"), 0);
       },
       "changed"},
      {"file swapped for a pipe", "Contents/Info.plist",
       [&] {
         ASSERT_EQ(::unlinkat(contents.fd(), "Info.plist", 0), 0);
         ASSERT_EQ(::mkfifoat(contents.fd(), "Info.plist", 0644), 0);
       },
       "changed"},
      {"file swapped for a directory", "Contents/Info.plist",
       [&] {
         ASSERT_EQ(::unlinkat(contents.fd(), "Info.plist", 0), 0);
         contents.mkdir("Info.plist");
       },
       "changed"},
      // The no-follow open itself refuses the link; that is an open failure.
      {"directory swapped for a link", "Contents/MacOS",
       [&] {
         ASSERT_EQ(::renameat(contents.fd(), "MacOS", contents.fd(), "Elsewhere"), 0);
         ASSERT_EQ(::symlinkat("Elsewhere", contents.fd(), "MacOS"), 0);
       },
       "io"},
      // The root's own status is compared at the end of the walk.
      {"a file added to a directory being walked", "Contents/MacOS",
       [&] { contents.write("late", "x"); }, "changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root().clear();
    makeExample();
    // The previous case may have replaced entries, so the example is rebuilt and Contents
    // reopened. The lambdas capture `contents` by reference and so act on the new descriptor.
    contents = Dir::open(bundle() / "Contents");
    bool replaced = false;
    inventory::Seams seams;
    // beforeOpen receives the bundle-relative path just before the walk opens it. The swap happens
    // only once, between the walk's status of the entry and its open.
    seams.beforeOpen = [&](const std::string& path) {
      if (path == c.target && !replaced) {
        replaced = true;
        c.replace();
      }
    };
    EXPECT_EQ(outcome(seams), c.expected) << c.name;
    EXPECT_TRUE(replaced);
  }
}

TEST(InventoryCaseNames, InTheirOrder) {
  const Failure all[] = {Failure::invalidRoot, Failure::invalidEntry, Failure::changed,
                         Failure::limit,       Failure::metadata,     Failure::io};
  const char* names[] = {"invalidRoot", "invalidEntry", "changed", "limit", "metadata", "io"};
  for (int i = 0; i < 6; ++i) {
    // The numeric values 0 to 5 are fixed in this order, and caseName gives the same names that
    // the release tool prints for refusals.
    EXPECT_EQ(static_cast<int>(all[i]), i);
    EXPECT_EQ(inventory::caseName(all[i]), names[i]);
  }
}

}  // namespace
}  // namespace vexilo
