// Property lists too deep, too wide or unfolding too far are refused as
// unreadable, whatever reads them (values, the defaults' trees, a bundle's
// Info.plist), before libplist can overflow the stack or spend minutes on
// them; those within the limits read as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListNodes.h"
#include "platform/PropertyListShape.h"
#include "platform/UserDefaults.h"
#include "tests/support/Files.h"
#include "tests/support/PropertyListSamples.h"
#include "tests/support/TempDir.h"

namespace vexilo::platform {
namespace {

namespace fs = std::filesystem;
using vexilo::test::repeat;

// A dictionary of `entries` keys k0, k1, ... each holding true.
std::string wideDictionaryXml(std::size_t entries) {
  std::string body;
  for (std::size_t i = 0; i < entries; ++i) {
    body += "<key>k" + std::to_string(i) + "</key><true/>";
  }
  return test::xmlPlist("<dict>" + body + "</dict>");
}

// What the two readers make of the bytes: the program's value (which stops
// at 64 levels), and the tree the defaults keep.
enum class Read { valueAndTree, treeOnly, nothing };

const char* nameOf(Read read) {
  switch (read) {
    case Read::valueAndTree:
      return "value and tree";
    case Read::treeOnly:
      return "tree only";
    case Read::nothing:
      return "nothing";
  }
  return "?";
}

Read readOf(const std::string& bytes) {
  if (parsePropertyListNode(bytes) == nullptr) {
    return Read::nothing;
  }
  return parsePropertyList(bytes) ? Read::valueAndTree : Read::treeOnly;
}

struct ShapeCase {
  const char* name;
  std::function<std::string()> bytes;
  Read read;
};

// Limits of PropertyListShape.h, spelled out: the tests pin them.
static_assert(kPlistLimits.nesting == 128);
static_assert(kPlistLimits.elements == 4096);

TEST(PropertyListLimitsTest, EveryShapeGetsTheVerdictOfItsDepthAndSize) {
  const ShapeCase cases[] = {
      // The program's values stop at 64 levels, as they always did; the
      // defaults' trees keep deeper ones up to 128.
      {"XML, deepest value at 64", [] { return test::nestedArraysXml(65); }, Read::valueAndTree},
      {"XML, deepest value at 65", [] { return test::nestedArraysXml(66); }, Read::treeOnly},
      {"XML, text at 65", [] { return test::nestedArraysXml(65, "<string>x</string>"); },
       Read::treeOnly},
      {"binary, deepest value at 64", [] { return test::nestedArraysBinary(65); },
       Read::valueAndTree},
      {"binary, deepest value at 65", [] { return test::nestedArraysBinary(66); }, Read::treeOnly},
      {"XML, deepest value at 128", [] { return test::nestedArraysXml(129); }, Read::treeOnly},
      {"XML, deepest value at 129", [] { return test::nestedArraysXml(130); }, Read::nothing},
      {"binary, deepest value at 128", [] { return test::nestedArraysBinary(129); },
       Read::treeOnly},
      {"binary, deepest value at 129", [] { return test::nestedArraysBinary(130); }, Read::nothing},
      // The reported crashes: 15 MB of XML, 0.9 MB of binary.
      {"XML, 1,000,000 arrays", [] { return test::nestedArraysXml(1'000'000); }, Read::nothing},
      {"binary, 100,000 arrays", [] { return test::nestedArraysBinary(100'000); }, Read::nothing},
      // Wide: 4,096 values and keys at most, the root among them.
      {"XML, array of 4,095", [] { return test::nestedArraysXml(1, repeat("<true/>", 4095)); },
       Read::valueAndTree},
      {"XML, array of 4,096", [] { return test::nestedArraysXml(1, repeat("<true/>", 4096)); },
       Read::nothing},
      {"XML, dictionary of 2,047", [] { return wideDictionaryXml(2047); }, Read::valueAndTree},
      {"XML, dictionary of 2,048", [] { return wideDictionaryXml(2048); }, Read::nothing},
      {"binary, array of 4,095", [] { return test::wideArrayBinary(4095); }, Read::valueAndTree},
      {"binary, array of 4,096", [] { return test::wideArrayBinary(4096); }, Read::nothing},
      {"binary, array of 2,000,000", [] { return test::wideArrayBinary(2'000'000); },
       Read::nothing},
      // A shared object counts once for every reference that reaches it.
      {"binary, 11 levels of shared arrays (4,095 values)",
       [] { return test::sharedArraysBinary(11); }, Read::valueAndTree},
      {"binary, 12 levels of shared arrays (8,191 values)",
       [] { return test::sharedArraysBinary(12); }, Read::nothing},
      {"binary, 40 levels of shared arrays (2^41 values)",
       [] { return test::sharedArraysBinary(40); }, Read::nothing},
      {"binary, 1 MiB text shared 16 times", [] { return test::sharedTextBinary(16, 1 << 20); },
       Read::valueAndTree},
      {"binary, 1 MiB text shared 40 times", [] { return test::sharedTextBinary(40, 1 << 20); },
       Read::nothing},
      // libplist refuses these itself; they are refused before it reads them.
      {"binary, array holding itself", [] { return test::cyclicBinary(1); }, Read::nothing},
      {"binary, cycle through 100 arrays", [] { return test::cyclicBinary(100); }, Read::nothing},
      // Entities: libplist moves the rest of a text for each one.
      {"XML, 100 entities in a text",
       [] { return test::xmlPlist("<string>" + repeat("a&amp;", 100) + "</string>"); },
       Read::valueAndTree},
      {"XML, 1,000,000 entities in a text",
       [] { return test::xmlPlist("<string>" + repeat("&amp;", 1'000'000) + "</string>"); },
       Read::nothing},
      // What libplist's tokenizer skips or takes as text cannot hide nesting,
      // nor add to it.
      {"XML, 129 levels, closing tags in comments",
       [] { return test::nestedArraysXml(130, repeat("<!-- </array> -->", 200)); }, Read::nothing},
      {"XML, 130 arrays each with a comment of closing tags",
       [] {
         return test::xmlPlist(repeat("<array><!--</array>-->", 130) + repeat("</array>", 130));
       },
       Read::nothing},
      {"XML, 130 arrays with '>' in a quoted attribute",
       [] { return test::xmlPlist(repeat("<array a=\">\">", 130) + repeat("</array>", 130)); },
       Read::nothing},
      {"XML, arrays inside CDATA are text",
       [] {
         return test::nestedArraysXml(
             1, "<string><![CDATA[" + repeat("<array>", 10'000) + "]]></string>");
       },
       Read::valueAndTree},
      {"XML, arrays inside a comment",
       [] { return test::nestedArraysXml(1, "<!--" + repeat("<array>", 10'000) + "-->"); },
       Read::valueAndTree},
      {"XML, self-closing arrays do not nest",
       [] { return test::nestedArraysXml(1, repeat("<array/>", 4000)); }, Read::valueAndTree},
      {"XML, 200 levels after a DOCTYPE with an internal subset",
       [] {
         return "<?xml version=\"1.0\"?><!DOCTYPE plist [ <!ENTITY x \"<array>\"> ]>"
                "<?pi \"?>\"?><plist>" +
                test::nestedArrays(200) + "</plist>";
       },
       Read::nothing},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(nameOf(readOf(c.bytes())), nameOf(c.read));
  }
}

TEST(PropertyListLimitsTest, ValuesWithinTheLimitsReadAsBefore) {
  EXPECT_EQ(parsePropertyList(test::xmlPlist("<string>" + repeat("a&amp;", 100) + "</string>")),
            PlistValue(repeat("a&", 100)));
  PlistValue deepest = PlistArray{};
  for (int i = 0; i < 64; ++i) {
    deepest = PlistArray{deepest};
  }
  EXPECT_EQ(parsePropertyList(test::nestedArraysXml(65)), deepest);
  EXPECT_EQ(parsePropertyList(test::nestedArraysBinary(65)), deepest);
  EXPECT_EQ(parsePropertyList(test::wideArrayBinary(4095)),
            PlistValue(PlistArray(4095, PlistValue(true))));
}

// A bundle is read for its identifier and Info.plist values (the program's
// own at every start); a hostile Info.plist leaves it without them.
TEST(PropertyListLimitsTest, BundleWithAnInfoPlistPastTheLimitsHasNoInfo) {
  test::TempDir work;
  const fs::path app = work / "Vexilo.app";
  fs::create_directories(app / "Contents");
  const std::string inside = "<key>CFBundleIdentifier</key><string>org.example.deep</string>";
  const std::string files[] = {
      test::xmlPlist("<dict>" + inside + "<key>Deep</key>" + test::nestedArrays(1'000'000) +
                     "</dict>"),
      test::nestedArraysBinary(100'000),
      test::sharedArraysBinary(40),
  };
  for (const std::string& bytes : files) {
    std::ofstream(app / "Contents/Info.plist", std::ios::binary | std::ios::trunc) << bytes;
    Bundle bundle = bundleAt(app);
    EXPECT_TRUE(bundle.infoDictionary.empty());
    EXPECT_EQ(bundle.identifier(), std::nullopt);
    EXPECT_EQ(readPropertyListFile(app / "Contents/Info.plist"), std::nullopt);
  }
  std::ofstream(app / "Contents/Info.plist", std::ios::binary | std::ios::trunc)
      << test::xmlPlist("<dict>" + inside + "<key>Deep</key>" + test::nestedArrays(60) + "</dict>");
  EXPECT_EQ(bundleAt(app).identifier(), "org.example.deep");
}

// The defaults: a file past the limits is one more unreadable file. It reads
// as empty, and the next write keeps it beside the fresh one, byte for byte.
TEST(PropertyListLimitsTest, DefaultsPastTheLimitsAreKeptAsideAndTheStoreGoesOn) {
  const std::string stored = "<key>VXUpdateFeedURL</key><string>https://example.com/f</string>";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"XML, 1,000,000 arrays under a key",
       test::xmlPlist("<dict>" + stored + "<key>Deep</key>" + test::nestedArrays(1'000'000) +
                      "</dict>")},
      {"XML, 129 levels under a key",
       test::xmlPlist("<dict>" + stored + "<key>Deep</key>" + test::nestedArrays(129) + "</dict>")},
      {"XML, dictionary of 2,048", wideDictionaryXml(2048)},
      {"binary, 100,000 arrays", test::nestedArraysBinary(100'000)},
      {"binary, 40 levels of shared arrays", test::sharedArraysBinary(40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const fs::path file = UserDefaults::fileForDomain(home.path(), "com.example.test");
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.bytes;

    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.all().empty());
    EXPECT_EQ(defaults.string("VXUpdateFeedURL"), std::nullopt);
    ASSERT_TRUE(defaults.set("FirstRunShown", true));
    EXPECT_EQ(test::readFile(file.string() + ".corrupt"), c.bytes);
    EXPECT_EQ(UserDefaults(file).all(), (PlistDictionary{{"FirstRunShown", true}}));
  }
}

// Within the limits the defaults keep what the program does not read, as
// before: a value deeper than 64 levels survives a write of another key.
TEST(PropertyListLimitsTest, DefaultsKeepValuesDeeperThanTheProgramReads) {
  test::TempDir home;
  const fs::path file = UserDefaults::fileForDomain(home.path(), "com.example.test");
  fs::create_directories(file.parent_path());
  // The dictionary at 0, the arrays at 1 to 128.
  std::ofstream(file, std::ios::binary)
      << test::xmlPlist("<dict><key>Deep</key>" + test::nestedArrays(128) + "</dict>");
  UserDefaults defaults(file);
  EXPECT_EQ(defaults.object("Deep"), std::nullopt);
  ASSERT_TRUE(defaults.set("FirstRunShown", true));
  EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
  EXPECT_TRUE(defaults.boolean("FirstRunShown"));
  PlistNode tree = parsePropertyListNode(test::readFile(file));
  ASSERT_TRUE(tree);
  EXPECT_NE(plist_dict_get_item(tree.get(), "Deep"), nullptr);
}

}  // namespace
}  // namespace vexilo::platform
