#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

namespace vexilo::platform {
namespace {

namespace fs = std::filesystem;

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

struct CorruptCase {
  const char* name;
  std::string content;
};

void PrintTo(const CorruptCase& c, std::ostream* os) {
  *os << c.name;
}

class CorruptDefaultsTest : public UserDefaultsTest,
                            public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptDefaultsTest, ReadsAsEmptyAndNextWriteReplacesIt) {
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << GetParam().content;
  UserDefaults defaults(file());
  EXPECT_TRUE(defaults.all().empty());
  EXPECT_EQ(defaults.object("FirstRunShown"), std::nullopt);

  ASSERT_TRUE(defaults.set("FirstRunShown", true));
  UserDefaults reread(file());
  EXPECT_EQ(reread.all(), (PlistDictionary{{"FirstRunShown", true}}));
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

}  // namespace
}  // namespace vexilo::platform
