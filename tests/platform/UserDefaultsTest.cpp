#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/Log.h"
#include "platform/Files.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListNodes.h"
#include "core/UniqueFd.h"
#include "platform/UserDefaults.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace vexilo::platform {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path) {
  if (fs::is_directory(path)) {
    return "<directory>";
  }
  if (fs::is_fifo(path)) {
    return "<pipe>";
  }
  return test::readFile(path);
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  fs::path file() const { return UserDefaults::fileForDomain(home_.path(), "com.example.test"); }
  test::TempDir home_;
};

TEST_F(UserDefaultsTest, DomainFileLivesUnderLibraryPreferences) {
  EXPECT_EQ(file(), home_.path() / "Library/Preferences/com.example.test.plist");
}

TEST_F(UserDefaultsTest, ValuesKeepTheirTypesAcrossInstances) {
  PlistDictionary map{{"com.example.Russian", "UA"}, {"xkb:us", "GB"}};
  {
    UserDefaults defaults(file());
    ASSERT_TRUE(defaults.set("text", "Флаг"));
    ASSERT_TRUE(defaults.set("integer", std::int64_t{-42}));
    ASSERT_TRUE(defaults.set("big", std::int64_t{1} << 40));
    ASSERT_TRUE(defaults.set("real", 1.5));
    ASSERT_TRUE(defaults.set("flag", true));
    ASSERT_TRUE(defaults.set("map", map));
    ASSERT_TRUE(defaults.set("list", PlistArray{"a", 1, false}));
  }
  UserDefaults reread(file());
  EXPECT_EQ(reread.object("text"), PlistValue("Флаг"));
  EXPECT_EQ(reread.object("integer"), PlistValue(std::int64_t{-42}));
  EXPECT_EQ(reread.object("big"), PlistValue(std::int64_t{1} << 40));
  EXPECT_EQ(reread.object("real"), PlistValue(1.5));
  EXPECT_EQ(reread.object("flag"), PlistValue(true));
  EXPECT_EQ(reread.object("map"), PlistValue(map));
  EXPECT_EQ(reread.object("list"), PlistValue(PlistArray{"a", 1, false}));
  // A number is not a text, even where a text was expected.
  EXPECT_EQ(reread.string("integer"), std::nullopt);
  EXPECT_EQ(reread.string("text"), "Флаг");
  EXPECT_TRUE(reread.boolean("flag"));
  EXPECT_FALSE(reread.boolean("missing"));
}

TEST_F(UserDefaultsTest, RemoveAndOverwrite) {
  UserDefaults defaults(file());
  ASSERT_TRUE(defaults.set("a", "1"));
  ASSERT_TRUE(defaults.set("b", "2"));
  ASSERT_TRUE(defaults.set("a", 3));
  ASSERT_TRUE(defaults.remove("b"));
  ASSERT_TRUE(defaults.remove("never-there"));
  EXPECT_EQ(defaults.all(), (PlistDictionary{{"a", 3}}));
}

TEST_F(UserDefaultsTest, WritesLeaveNoTemporaryFiles) {
  UserDefaults defaults(file());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(defaults.set("k" + std::to_string(i), i));
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// Names in the directory other than the file itself.
std::vector<std::string> debrisBeside(const fs::path& file) {
  std::vector<std::string> debris;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path() != file) {
      debris.push_back(entry.path().filename().string());
    }
  }
  return debris;
}

// A child writes increasing numbers in a loop and reports each finished
// write through a pipe; it is killed after a random number of finished
// writes plus a random spin, so the kill lands anywhere inside a write.
TEST_F(UserDefaultsTest, WriterKilledAtRandomPointsLeavesOldOrNewValueAndNoTemporary) {
  constexpr int kKills = 300;
  std::mt19937 random(19);
  UserDefaults parent(file());
  ASSERT_TRUE(parent.set("other", "kept"));
  std::int64_t stored = 0;
  ASSERT_TRUE(parent.set("counter", stored));
  int killsLeavingAName = 0;
  for (int round = 0; round < kKills; ++round) {
    int acks[2];
    ASSERT_EQ(::pipe2(acks, O_CLOEXEC), 0);
    UniqueFd readEnd(acks[0]);
    UniqueFd writeEnd(acks[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      readEnd.reset();
      UserDefaults writer(file());
      for (std::int64_t value = stored + 1;; ++value) {
        if (!writer.set("counter", value) ||
            ::write(writeEnd.get(), &value, sizeof value) != sizeof value) {
          ::_exit(1);
        }
      }
    }
    // A failed assertion must not leave the writer running.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid > 0) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } reaper{child};
    writeEnd.reset();
    std::int64_t lastDone = stored;
    const int writesToWait = static_cast<int>(random() % 3);
    for (int i = 0; i < writesToWait; ++i) {
      ASSERT_EQ(::read(readEnd.get(), &lastDone, sizeof lastDone), ssize_t{sizeof lastDone});
    }
    for (volatile std::uint32_t spin = random() % 20000000; spin > 0;) {
      spin = spin - 1;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reaper.pid = 0;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own, round " << round;
    for (std::int64_t done = 0; ::read(readEnd.get(), &done, sizeof done) == sizeof done;) {
      lastDone = done;
    }

    const PlistDictionary after = UserDefaults(file()).all();
    ASSERT_EQ(after.size(), 2u) << "round " << round << ": the file does not parse as before";
    EXPECT_EQ(after.at("other"), PlistValue("kept"));
    const std::int64_t* value = after.at("counter").integer();
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(*value == lastDone || *value == lastDone + 1)
        << "round " << round << ": " << *value << " after " << lastDone << " finished";
    // At most the one write in flight can have a name: the step between
    // naming the finished file and renaming it over the old one.
    const auto debris = debrisBeside(file());
    ASSERT_LE(debris.size(), 1u) << "round " << round << ": " << debris.front();
    killsLeavingAName += static_cast<int>(debris.size());
    // The next write takes away whatever the killed one left.
    stored = *value;
    ASSERT_TRUE(parent.set("counter", stored));
    EXPECT_EQ(debrisBeside(file()), std::vector<std::string>{}) << "round " << round;
  }
  RecordProperty("kills_leaving_a_name", killsLeavingAName);
}

// What a write does with names beside the file that look like temporaries.
struct BesideCase {
  const char* name;
  std::string entry;  // appended to the file's name, or a whole name after '/'
  bool lockedByAWriter;
  bool removed;
};

class TemporaryBesideTest : public UserDefaultsTest,
                            public ::testing::WithParamInterface<BesideCase> {};

TEST_P(TemporaryBesideTest, OnlyTemporariesOfDeadWritersAreRemoved) {
  const BesideCase& c = GetParam();
  ASSERT_TRUE(UserDefaults(file()).set("a", 1));
  const fs::path beside = c.entry.front() == '/' ? file().parent_path() / c.entry.substr(1)
                                                 : fs::path(file().string() + c.entry);
  { std::ofstream(beside) << "partial"; }
  UniqueFd held(::open(beside.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  if (c.lockedByAWriter) {
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  }
  ASSERT_TRUE(UserDefaults(file()).set("a", 2));
  EXPECT_EQ(!fs::exists(beside), c.removed);
  EXPECT_EQ(UserDefaults(file()).object("a"), PlistValue(2));
}

INSTANTIATE_TEST_SUITE_P(
    Names, TemporaryBesideTest,
    ::testing::Values(BesideCase{"LeftByAKilledWriter", ".tmp.Ab12Cd", false, true},
                      BesideCase{"WriterStillAtWork", ".tmp.Ab12Cd", true, false},
                      BesideCase{"KeptCorruptCopy", ".corrupt", false, false},
                      BesideCase{"LongerSuffix", ".tmp.Ab12Cd3", false, false},
                      BesideCase{"SuffixNotAlphanumeric", ".tmp.Ab-2Cd", false, false},
                      BesideCase{"OtherFilesTemporary", "/com.example.other.plist.tmp.Ab12Cd",
                                 false, false},
                      BesideCase{"OlderTemporaryForm", ".Ab12Cd", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CorruptCase {
  const char* name;
  std::string content;
};

void PrintTo(const CorruptCase& c, std::ostream* os) {
  *os << c.name;
}

class CorruptDefaultsTest : public UserDefaultsTest,
                            public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptDefaultsTest, ReadsAsEmptyAndNextWriteKeepsItBesideTheFreshOne) {
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << GetParam().content;
  UserDefaults defaults(file());
  EXPECT_TRUE(defaults.all().empty());
  EXPECT_EQ(defaults.object("FirstRunShown"), std::nullopt);

  ASSERT_TRUE(defaults.set("FirstRunShown", true));
  UserDefaults reread(file());
  EXPECT_EQ(reread.all(), (PlistDictionary{{"FirstRunShown", true}}));
  // Whatever the user had is still there to be rescued.
  EXPECT_EQ(readBytes(fs::path(file().string() + ".corrupt")), GetParam().content);

  // A second unreadable file never replaces the first copy.
  std::ofstream(file(), std::ios::binary) << "again not a plist";
  ASSERT_TRUE(defaults.set("FirstRunShown", false));
  EXPECT_EQ(readBytes(fs::path(file().string() + ".corrupt")), GetParam().content);
  EXPECT_EQ(readBytes(fs::path(file().string() + ".corrupt.1")), "again not a plist");
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptDefaultsTest,
    ::testing::Values(
        CorruptCase{"Empty", ""}, CorruptCase{"Garbage", "\x01\x02 not a plist at all"},
        CorruptCase{"TruncatedXml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a"},
        CorruptCase{"TruncatedBinary", std::string("bplist00\xd1\x01\x02", 11)},
        CorruptCase{"RootIsArray",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string>"
                    "</array></plist>"},
        CorruptCase{"RootIsText",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, DirectoryInPlaceOfFileReadsEmptyAndWriteFails) {
  fs::create_directories(file());
  UserDefaults defaults(file());
  EXPECT_TRUE(defaults.all().empty());
  EXPECT_FALSE(defaults.set("a", 1));
}

// Lines that the defaults hand to the diagnostic log.
std::vector<std::string> reported;
void recordLine(std::string_view line) {
  reported.emplace_back(line);
}

struct UnreadableCase {
  const char* name;
  // Leaves something at `file` that exists but cannot be read; returns the
  // bytes that must still be there afterwards.
  std::function<std::string(const fs::path& file)> make;
  const char* error;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
  *os << c.name;
}

class UnreadableDefaultsTest : public UserDefaultsTest,
                               public ::testing::WithParamInterface<UnreadableCase> {
 protected:
  void SetUp() override {
    reported.clear();
    setLogSink(&recordLine);
  }
  void TearDown() override { setLogSink(nullptr); }
};

TEST_P(UnreadableDefaultsTest, RefusesEveryWriteAndLeavesTheFileAlone) {
  fs::create_directories(file().parent_path());
  const std::string before = GetParam().make(file());
  UserDefaults defaults(file());
  EXPECT_FALSE(defaults.set("FirstRunShown", true));
  EXPECT_FALSE(defaults.remove("FlagCountryByInputSource"));
  EXPECT_EQ(readBytes(file()), before);
  EXPECT_FALSE(fs::exists(file().string() + ".corrupt"));
  const std::string line =
      "defaults write refused path=" + file().string() + " error=" + GetParam().error;
  EXPECT_EQ(reported, (std::vector<std::string>{line, line}));
}

INSTANTIATE_TEST_SUITE_P(Files, UnreadableDefaultsTest,
                         ::testing::Values(UnreadableCase{"LargerThanTheReadLimit",
                                                          [](const fs::path& file) {
                                                            std::string big = std::string(
                                                                16 * 1024 * 1024 + 1, ' ');
                                                            std::ofstream(file, std::ios::binary)
                                                                << big;
                                                            return big;
                                                          },
                                                          "File too large"},
                                           // Opening a pipe without a writer would
                                           // wait for one for good.
                                           UnreadableCase{"PipeInItsPlace",
                                                          [](const fs::path& file) {
                                                            ::mkfifo(file.c_str(), 0600);
                                                            return std::string("<pipe>");
                                                          },
                                                          "Invalid argument"},
                                           UnreadableCase{"DirectoryInItsPlace",
                                                          [](const fs::path& file) {
                                                            fs::create_directories(file / "inside");
                                                            return std::string("<directory>");
                                                          },
                                                          "Is a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A property list of every type libplist reads, under keys the program never
// uses, beside a flag choice; in the form given.
std::string everyTypeFile(PlistFormat format) {
  PlistNode root(plist_new_dict());
  PlistNode choices(plist_new_dict());
  plist_dict_set_item(choices.get(), "xkb:ru", plist_new_string("UA"));
  plist_dict_set_item(root.get(), "FlagCountryByInputSource", choices.release());
  plist_dict_set_item(root.get(), "text", plist_new_string("Флаг"));
  plist_dict_set_item(root.get(), "negative", plist_new_uint(static_cast<uint64_t>(-5)));
  plist_dict_set_item(root.get(), "widest", plist_new_uint(UINT64_MAX));
  plist_dict_set_item(root.get(), "real", plist_new_real(0.1234567891234567));
  plist_dict_set_item(root.get(), "yes", plist_new_bool(1));
  plist_dict_set_item(root.get(), "date", plist_new_date(631152000, 0));
  plist_dict_set_item(root.get(), "data", plist_new_data("\0\1\xff", 3));
  plist_dict_set_item(root.get(), "uid", plist_new_uid(7));
  PlistNode nested(plist_new_array());
  plist_array_append_item(nested.get(), plist_new_date(86400, 0));
  PlistNode deep(plist_new_dict());
  plist_dict_set_item(deep.get(), "when", plist_new_date(1, 0));
  plist_array_append_item(nested.get(), deep.release());
  plist_dict_set_item(root.get(), "nested", nested.release());
  return serializePropertyListNode(root.get(), format);
}

class EveryValueSurvivesTest : public UserDefaultsTest,
                               public ::testing::WithParamInterface<PlistFormat> {};

TEST_P(EveryValueSurvivesTest, WritingOneKeyKeepsEveryOtherValueUnchanged) {
  fs::create_directories(file().parent_path());
  const std::string before = everyTypeFile(GetParam());
  std::ofstream(file(), std::ios::binary) << before;

  UserDefaults defaults(file());
  ASSERT_TRUE(defaults.set("FirstRunShown", true));
  EXPECT_EQ(defaults.object("FlagCountryByInputSource"),
            PlistValue(PlistDictionary{{"xkb:ru", "UA"}}));

  const std::string after = readBytes(file());
  EXPECT_EQ(formatOf(after), GetParam());
  PlistNode written = parsePropertyListNode(after);
  ASSERT_TRUE(written);
  plist_dict_remove_item(written.get(), "FirstRunShown");
  PlistNode original = parsePropertyListNode(before);
  EXPECT_EQ(serializePropertyListNode(written.get(), PlistFormat::xml),
            serializePropertyListNode(original.get(), PlistFormat::xml));

  ASSERT_TRUE(defaults.remove("FirstRunShown"));
  EXPECT_EQ(
      serializePropertyListNode(parsePropertyListNode(readBytes(file())).get(), PlistFormat::xml),
      serializePropertyListNode(original.get(), PlistFormat::xml));
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryValueSurvivesTest,
                         ::testing::Values(PlistFormat::xml, PlistFormat::binary),
                         [](const auto& info) {
                           return std::string(info.param == PlistFormat::xml ? "Xml" : "Binary");
                         });

TEST_F(UserDefaultsTest, ValuesOfTypesTheProgramDoesNotKeepAreLeftOutOfReadsOnly) {
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << everyTypeFile(PlistFormat::xml);
  UserDefaults defaults(file());
  EXPECT_EQ(defaults.object("date"), std::nullopt);
  EXPECT_EQ(defaults.object("nested"), std::nullopt);
  EXPECT_EQ(defaults.string("text"), "Флаг");
  PlistDictionary all = defaults.all();
  EXPECT_FALSE(all.contains("date"));
  EXPECT_EQ(all.at("negative"), PlistValue(std::int64_t{-5}));
  EXPECT_EQ(all.at("FlagCountryByInputSource"), PlistValue(PlistDictionary{{"xkb:ru", "UA"}}));
}

TEST(PropertyListTest, BinaryAndXmlFormsRoundTrip) {
  PlistValue value(PlistDictionary{
      {"CFBundleIdentifier", "com.example.vexilo"},
      {"nested", PlistDictionary{{"n", std::int64_t{7}}, {"d", PlistData{0, 1, 255}}}}});
  for (PlistFormat format : {PlistFormat::xml, PlistFormat::binary}) {
    auto parsed = parsePropertyList(serializePropertyList(value, format));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, value);
  }
}

// Binary property lists holding a UTF-16 string "ж" followed by U+0000, as a
// value and as a key. libplist keeps such a string whole but hands it out as
// a C string, and its getters abort on the mismatch.
const std::string nulInValue(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x51\x6b\x62\x04\x36\x00\x00\x08\x0b\x0d\x00"
    "\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x12",
    53);
const std::string nulInKey(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x62\x04\x36\x00\x00\x51\x76\x08\x0b\x10\x00"
    "\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x12",
    53);

// The same as XML, where NUL is no character at all.
const std::string nulInXml(
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>a\0b</string>"
    "</dict></plist>",
    95);

TEST_F(UserDefaultsTest, TextHoldingNulIsAnUnreadableFileNotACrash) {
  fs::create_directories(file().parent_path());
  for (const std::string& bytes : {nulInValue, nulInXml, nulInKey}) {
    EXPECT_FALSE(parsePropertyList(bytes));
    EXPECT_FALSE(parsePropertyListNode(bytes));
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    UserDefaults defaults(file());
    EXPECT_TRUE(defaults.all().empty());
    EXPECT_EQ(defaults.object("k"), std::nullopt);
  }
  // Kept aside like any other unreadable file before the fresh one is written.
  UserDefaults defaults(file());
  ASSERT_TRUE(defaults.set("FirstRunShown", true));
  EXPECT_EQ(readBytes(fs::path(file().string() + ".corrupt")), nulInKey);
  EXPECT_TRUE(defaults.boolean("FirstRunShown"));

  // NULs after the document, as some writers end it, are no part of it.
  const std::string ended = serializePropertyList(PlistDictionary{{"k", "v"}}, PlistFormat::xml);
  EXPECT_EQ(parsePropertyList(ended + std::string(2, '\0')),
            PlistValue(PlistDictionary{{"k", "v"}}));
}

// A binary dictionary holding "k" twice, "first" and then "last", beside
// "other": 1.
const std::string repeatedKey(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd3\x01\x01\x02\x03\x04\x05\x51\x6b\x55\x6f\x74\x68"
    "\x65\x72\x55\x66\x69\x72\x73\x74\x54\x6c\x61\x73\x74\x10\x01\x08\x0f\x11\x17\x1d\x22"
    "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x06\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x24",
    74);

TEST_F(UserDefaultsTest, RepeatedKeyReadsAsItsLastValueEverywhere) {
  // As libplist's XML reader keeps it; its binary reader kept both, and a
  // read of the key, a read of all keys and a write then disagreed.
  const PlistValue expected(PlistDictionary{{"k", "last"}, {"other", 1}});
  EXPECT_EQ(parsePropertyList(repeatedKey), expected);
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << repeatedKey;
  UserDefaults defaults(file());
  EXPECT_EQ(defaults.string("k"), "last");
  EXPECT_EQ(PlistValue(defaults.all()), expected);
  ASSERT_TRUE(defaults.set("k", "new"));
  EXPECT_EQ(defaults.string("k"), "new");
  EXPECT_EQ(defaults.all().at("k"), PlistValue("new"));
  EXPECT_EQ(plist_dict_get_size(parsePropertyListNode(readBytes(file())).get()), 2u);
}

TEST_F(UserDefaultsTest, TextThatIsNotUtf8IsKeptByWritingXmlInsteadOfBinary) {
  // An X server's layout name may be any bytes; libplist's binary writer
  // would cut the key at its first byte that is not UTF-8.
  // Nor does it take the five- and six-byte forms the C library decodes.
  const PlistValue choices(
      PlistDictionary{{"xkb:us\x9f\xff", "UA"}, {"xkb:\xfc\x9a\x89\x9b\x9a\x8f", "DE"}});
  EXPECT_TRUE(serializePropertyList(choices, PlistFormat::binary).empty());
  EXPECT_EQ(parsePropertyList(serializePropertyList(choices, PlistFormat::xml)), choices);

  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary)
      << serializePropertyList(PlistValue(PlistDictionary{{"kept", 7}}), PlistFormat::binary);
  UserDefaults defaults(file());
  ASSERT_TRUE(defaults.set("FlagCountryByInputSource", choices));
  EXPECT_EQ(defaults.object("FlagCountryByInputSource"), choices);
  EXPECT_EQ(defaults.object("kept"), PlistValue(7));
  EXPECT_EQ(formatOf(readBytes(file())), PlistFormat::xml);
}

// A dotfiles folder keeps the real file and links it into place: the
// link stays, and the file it leads to takes every write.
struct LinkCase {
  const char* name;
  // Makes the link at `file` inside `home`; returns the file a write must
  // reach, or an empty path when the write must be refused.
  std::function<fs::path(const fs::path& file, const fs::path& home)> make;
};

TEST_F(UserDefaultsTest, ALinkedFileIsWrittenThroughAndTheLinkStays) {
  const std::string stored =
      serializePropertyList(PlistValue(PlistDictionary{{"kept", 7}}), PlistFormat::xml);
  auto realFile = [&](const fs::path& home) {
    fs::create_directories(home / "dotfiles");
    std::ofstream(home / "dotfiles/prefs.plist", std::ios::binary) << stored;
    return home / "dotfiles/prefs.plist";
  };
  const std::vector<LinkCase> cases = {
      {"relative link",
       [&](const fs::path& file, const fs::path& home) {
         const fs::path real = realFile(home);
         fs::create_symlink("../../dotfiles/prefs.plist", file);
         return real;
       }},
      {"absolute link",
       [&](const fs::path& file, const fs::path& home) {
         const fs::path real = realFile(home);
         fs::create_symlink(real, file);
         return real;
       }},
      {"a link to a link",
       [&](const fs::path& file, const fs::path& home) {
         const fs::path real = realFile(home);
         fs::create_symlink("prefs.plist", home / "dotfiles/current.plist");
         fs::create_symlink(home / "dotfiles/current.plist", file);
         return real;
       }},
      {"a link to a file not made yet",
       [&](const fs::path& file, const fs::path& home) {
         fs::create_directories(home / "dotfiles");
         fs::create_symlink(home / "dotfiles/prefs.plist", file);
         return home / "dotfiles/prefs.plist";
       }},
      {"a link into a missing folder",
       [&](const fs::path& file, const fs::path& home) {
         fs::create_symlink(home / "gone/prefs.plist", file);
         return fs::path();
       }},
      {"a link to itself",
       [&](const fs::path& file, const fs::path&) {
         fs::create_symlink(file.filename(), file);
         return fs::path();
       }},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const fs::path file = UserDefaults::fileForDomain(home.path(), "com.example.test");
    fs::create_directories(file.parent_path());
    const fs::path reached = c.make(file, home.path());
    const fs::path link = fs::read_symlink(file);
    const bool existed = !reached.empty() && fs::exists(reached);
    reported.clear();
    setLogSink(&recordLine);
    UserDefaults defaults(file);
    const bool written = defaults.set("FirstRunShown", true);
    setLogSink(nullptr);

    ASSERT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::read_symlink(file), link);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{file.filename().string()});
    if (reached.empty()) {
      EXPECT_FALSE(written);
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported[0].rfind("defaults write refused path=" + file.string() + " error=", 0),
                0u)
          << reported[0];
      continue;
    }
    EXPECT_TRUE(written);
    EXPECT_TRUE(reported.empty());
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(reached)));
    const auto value = parsePropertyList(readBytes(reached));
    ASSERT_TRUE(value && value->dictionary());
    EXPECT_EQ(value->dictionary()->at("FirstRunShown"), PlistValue(true));
    EXPECT_EQ(value->dictionary()->count("kept"), existed ? 1u : 0u);
    EXPECT_EQ(defaults.object("FirstRunShown"), PlistValue(true));
  }
}

// A file behind a link that is no property list is kept beside the file
// it is, not as a second link to what the fresh file then holds.
TEST_F(UserDefaultsTest, ACorruptFileBehindALinkIsKeptBesideItself) {
  fs::create_directories(file().parent_path());
  fs::create_directories(home_.path() / "dotfiles");
  const fs::path real = home_.path() / "dotfiles/prefs.plist";
  std::ofstream(real, std::ios::binary) << "not a property list";
  fs::create_symlink(real, file());
  UserDefaults defaults(file());
  ASSERT_TRUE(defaults.set("FirstRunShown", true));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(readBytes(real.string() + ".corrupt"), "not a property list");
  EXPECT_FALSE(fs::is_symlink(real.string() + ".corrupt"));
  EXPECT_EQ(defaults.object("FirstRunShown"), PlistValue(true));
}

// Two processes, each adding keys of its own as fast as it can: every
// write reads the file and replaces it, so without a lock across processes
// one of them replaces the file with a tree read before the other's last
// write, and that key is gone.
TEST_F(UserDefaultsTest, TwoProcessesWritingAtOnceKeepEachOthersKeys) {
  constexpr int kWrites = 150;
  fs::create_directories(file().parent_path());
  // Both start together, once the parent closes the pipe.
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  UniqueFd gateRead(gate[0]);
  UniqueFd gateWrite(gate[1]);
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      gateWrite.reset();
      char byte = 0;
      while (::read(gateRead.get(), &byte, 1) < 0 && errno == EINTR) {
      }
      UserDefaults defaults(file());
      for (int i = 0; i < kWrites; ++i) {
        const std::string key = "writer" + std::to_string(writer) + "-" + std::to_string(i);
        if (!defaults.set(key, std::int64_t{i})) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  gateWrite.reset();
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const PlistDictionary stored = UserDefaults(file()).all();
  int missing = 0;
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kWrites; ++i) {
      missing += stored.count("writer" + std::to_string(writer) + "-" + std::to_string(i)) == 0;
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(stored.size(), 2u * kWrites);
}

// A write the system refuses (here: the file size limit, which holds for
// every user) says so in the log, as every other refusal does.
TEST_F(UserDefaultsTest, AWriteTheSystemRefusesIsLogged) {
  struct rlimit original {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = original;
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  reported.clear();
  setLogSink(&recordLine);
  UserDefaults defaults(file());
  const bool written = defaults.set("FirstRunShown", true);
  setLogSink(nullptr);
  ::setrlimit(RLIMIT_FSIZE, &original);
  ::signal(SIGXFSZ, previous);

  EXPECT_FALSE(written);
  EXPECT_EQ(reported, (std::vector<std::string>{"defaults write refused path=" + file().string() +
                                                " error=File too large"}));
  EXPECT_FALSE(fs::exists(file()));
}

// What the program writes back must read the same in any XML reader, not
// only in libplist: a reader turns a bare carriage return into a line
// feed, and a date needs a four-digit year.
TEST_F(UserDefaultsTest, XmlWrittenBackReadsTheSameInAnyXmlReader) {
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>crlf&#13;</key><string>one&#13;\ntwo</string>"
         "<key>first</key><date>0001-01-01T00:00:00Z</date>"
         "<key>late</key><date>0999-12-31T23:59:59Z</date>"
         "<key>usual</key><date>2024-02-29T12:00:00Z</date>"
         "</dict></plist>\n";
  const PlistNode before = parsePropertyListNode(readBytes(file()));
  ASSERT_TRUE(before);
  UserDefaults defaults(file());
  ASSERT_TRUE(defaults.set("FirstRunShown", true));

  const std::string written = readBytes(file());
  EXPECT_EQ(written.find('\r'), std::string::npos);
  EXPECT_NE(written.find("<key>crlf&#13;</key>"), std::string::npos) << written;
  EXPECT_NE(written.find("<string>one&#13;\ntwo</string>"), std::string::npos) << written;
  EXPECT_NE(written.find("<date>0001-01-01T00:00:00Z</date>"), std::string::npos) << written;
  EXPECT_NE(written.find("<date>0999-12-31T23:59:59Z</date>"), std::string::npos) << written;
  EXPECT_NE(written.find("<date>2024-02-29T12:00:00Z</date>"), std::string::npos) << written;
  // And libplist takes every value back as it was.
  const PlistNode after = parsePropertyListNode(written);
  ASSERT_TRUE(after);
  plist_dict_remove_item(after.get(), "FirstRunShown");
  EXPECT_EQ(serializePropertyListNode(after.get(), PlistFormat::xml),
            serializePropertyListNode(before.get(), PlistFormat::xml));
}

// An integer past 64 bits would come back from a write of another key as
// another number: the file is kept aside whole, like a broken one, rather
// than changed behind the user's back.
TEST_F(UserDefaultsTest, AnIntegerPast64BitsKeepsTheFileAsideRatherThanChangingIt) {
  for (const char* integer : {"99999999999999999999", "-9223372036854775809"}) {
    SCOPED_TRACE(integer);
    test::TempDir home;
    const fs::path file = UserDefaults::fileForDomain(home.path(), "com.example.test");
    fs::create_directories(file.parent_path());
    const std::string bytes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>big</key><integer>" +
        std::string(integer) + "</integer></dict></plist>\n";
    std::ofstream(file, std::ios::binary) << bytes;
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.object("big"), std::nullopt);
    ASSERT_TRUE(defaults.set("FirstRunShown", true));
    EXPECT_EQ(readBytes(file.string() + ".corrupt"), bytes);
    EXPECT_EQ(UserDefaults(file).all(), (PlistDictionary{{"FirstRunShown", true}}));
  }
}

}  // namespace
}  // namespace vexilo::platform
