// The measure taken before libplist reads a property list: which limit the
// bytes pass, and what it counted on the way, for each form and for the
// corners of libplist's readers that it has to follow.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/PropertyListNodes.h"
#include "platform/PropertyListShape.h"
#include "tests/support/PropertyListSamples.h"

namespace vexilo::platform {
namespace {

using vexilo::test::repeat;
using vexilo::test::treeShape;

// Names each verdict so a failed EXPECT_STREQ prints it readably; the trailing return covers
// values outside the enum.
const char* nameOf(PlistVerdict verdict) {
  switch (verdict) {
    case PlistVerdict::fits:
      return "fits";
    case PlistVerdict::malformed:
      return "malformed";
    case PlistVerdict::cycle:
      return "cycle";
    case PlistVerdict::tooDeep:
      return "tooDeep";
    case PlistVerdict::tooManyElements:
      return "tooManyElements";
    case PlistVerdict::tooMuchPayload:
      return "tooMuchPayload";
    case PlistVerdict::tooMuchUnescaping:
      return "tooMuchUnescaping";
  }
  return "?";
}

struct Case {
  const char* name;
  std::string bytes;
  PlistVerdict verdict;
  // nesting is how many levels below the root the deepest value counted sits, and elements counts
  // every value and key, root included. Both are the counts measurePropertyList reached, even when
  // it stopped early; for example, a million arrays stop at 129 and 130.
  int nesting;
  std::uint64_t elements;
};

TEST(PropertyListShapeTest, VerdictsAndCountsOfEachForm) {
  // A dictionary whose one key is object 1, an empty array, with object 2, true, as its value. A
  // key that is not text makes the measure call the list malformed.
  test::BinaryPlist dictionaryKeyedByArray;
  dictionaryKeyedByArray.addDictionary({1}, {2});
  dictionaryKeyedByArray.addArray({});
  dictionaryKeyedByArray.addTrue();
  // libplist reads a key whole before it refuses it for not being text.
  test::BinaryPlist dictionaryKeyedBySharedArrays;
  // Key and value both point at object 1, the head of a 40-level chain where each array refers
  // twice to the next. The key alone therefore unfolds past 4,096 elements before its type could
  // be refused.
  dictionaryKeyedBySharedArrays.addDictionary({1}, {1});
  for (int i = 0; i < 40; ++i) {
    dictionaryKeyedBySharedArrays.addArray(
        {dictionaryKeyedBySharedArrays.next() + 1, dictionaryKeyedBySharedArrays.next() + 1});
  }
  dictionaryKeyedBySharedArrays.addTrue();
  // The root, object 0, is true. The 1,000 nested arrays after it are reached by no reference, so
  // nothing below the root is counted.
  test::BinaryPlist unreachableDepth;
  unreachableDepth.addTrue();
  for (int i = 0; i < 1000; ++i) {
    unreachableDepth.addArray({unreachableDepth.next() + 1});
  }
  unreachableDepth.addTrue();
  // The root is given as raw bytes for the set case, followed by a true object.
  test::BinaryPlist set;
  set.add(std::string("\xC2\x00\x00\x00\x01\x00\x00\x00\x01", 9));
  set.addTrue();
  // Two keys, a and bc, both map to the single true object. The root, two keys and two value
  // references make 5 elements.
  test::BinaryPlist keyed;
  keyed.addDictionary({1, 2}, {3, 3});
  keyed.addAscii("a");
  keyed.addAscii("bc");
  keyed.addTrue();

  const Case cases[] = {
      {"XML, 128 below the root", test::nestedArraysXml(129), PlistVerdict::fits, 128, 129},
      {"XML, 129 below the root", test::nestedArraysXml(130), PlistVerdict::tooDeep, 129, 130},
      {"binary, 128 below the root", test::nestedArraysBinary(129), PlistVerdict::fits, 128, 129},
      {"binary, 129 below the root", test::nestedArraysBinary(130), PlistVerdict::tooDeep, 129,
       130},
      {"XML, a million arrays", test::nestedArraysXml(1'000'000), PlistVerdict::tooDeep, 129, 130},
      {"binary, 100,000 arrays", test::nestedArraysBinary(100'000), PlistVerdict::tooDeep, 129,
       130},
      {"XML, 4,096 values", test::nestedArraysXml(1, repeat("<true/>", 4095)), PlistVerdict::fits,
       1, 4096},
      {"XML, 4,097 values", test::nestedArraysXml(1, repeat("<true/>", 4096)),
       PlistVerdict::tooManyElements, 1, 4097},
      {"binary, 4,096 values", test::wideArrayBinary(4095), PlistVerdict::fits, 1, 4096},
      {"binary, 4,097 values", test::wideArrayBinary(4096), PlistVerdict::tooManyElements, 1, 4097},
      {"binary, shared arrays unfolding to 4,095", test::sharedArraysBinary(11), PlistVerdict::fits,
       11, 4095},
      {"binary, shared arrays unfolding past 4,096", test::sharedArraysBinary(40),
       PlistVerdict::tooManyElements, 40, 4097},
      {"binary, array holding itself", test::cyclicBinary(1), PlistVerdict::cycle, 1, 2},
      {"binary, cycle through 100 arrays", test::cyclicBinary(100), PlistVerdict::cycle, 100, 101},
      {"binary, dictionary: keys count like values", keyed.bytes(), PlistVerdict::fits, 1, 5},
      {"binary, a set is walked like an array", set.bytes(), PlistVerdict::fits, 1, 3},
      {"binary, objects no reference reaches", unreachableDepth.bytes(), PlistVerdict::fits, 0, 1},
      {"binary, an array as a key", dictionaryKeyedByArray.bytes(), PlistVerdict::malformed, 1, 2},
      {"binary, shared arrays as a key", dictionaryKeyedBySharedArrays.bytes(),
       PlistVerdict::tooManyElements, 41, 4097},
      {"binary, trailer only", "bplist00" + std::string(32, '\0'), PlistVerdict::malformed, 0, 0},
      {"XML, dictionary: keys count like values",
       test::xmlPlist("<dict><key>a</key><true/><key>b</key><dict/></dict>"), PlistVerdict::fits, 1,
       5},
      // libplist's reader goes on after an empty root container and puts
      // what follows into it.
      {"XML, values after an empty root", test::xmlPlist("<array/><true/><array><true/></array>"),
       PlistVerdict::fits, 2, 4},
      // ... and reads nothing after a closed root, a root that is no
      // container, or a second top-level <plist>.
      {"XML, after the closed root", test::xmlPlist("<array></array>") + test::nestedArrays(1000),
       PlistVerdict::fits, 0, 1},
      {"XML, after a text root", test::xmlPlist("<string>a</string>" + test::nestedArrays(1000)),
       PlistVerdict::fits, 0, 1},
      {"XML, after a second plist",
       "<plist><array/></plist><plist>" + test::nestedArrays(1000) + "</plist>", PlistVerdict::fits,
       0, 1},
      {"XML, unclosed", "<plist><array><array></plist>", PlistVerdict::malformed, 1, 2},
      {"XML, mismatched", "<plist><array></dict></plist>", PlistVerdict::malformed, 0, 1},
      {"XML, unknown element", "<plist><array><arrays/></array></plist>", PlistVerdict::malformed,
       0, 1},
      {"too short", "<true/>", PlistVerdict::malformed, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // measurePropertyList only inspects the bytes; libplist is run afterwards, and only on shapes
    // that fit.
    const PlistShape shape = measurePropertyList(c.bytes);
    EXPECT_STREQ(nameOf(shape.verdict), nameOf(c.verdict));
    EXPECT_EQ(shape.nesting, c.nesting);
    EXPECT_EQ(shape.elements, c.elements);
    if (shape.verdict == PlistVerdict::fits) {
      // What libplist then builds is what was counted.
      plist_t raw = nullptr;
      // The bplist00 magic marks the binary form; everything else goes to the XML reader.
      if (c.bytes.starts_with("bplist00")) {
        plist_from_bin(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &raw);
      } else {
        plist_from_xml(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &raw);
      }
      PlistNode tree(raw);
      ASSERT_TRUE(tree);
      // treeShape counts the built tree the same way, so the measure must agree with what libplist
      // really built, including the after-the-root and empty-root corners.
      EXPECT_EQ(treeShape(tree.get()), std::make_pair(c.nesting, c.elements));
    }
  }
}

// A 1 MiB text referred to 32 times counts 32u << 20, that is 32 × 1,048,576 bytes of payload. One
// more reference passes the payload limit, which puts that limit from 32 MiB up to just under 33
// MiB.
TEST(PropertyListShapeTest, SharedTextCountsOncePerReference) {
  const PlistShape within = measurePropertyList(test::sharedTextBinary(32, 1 << 20));
  EXPECT_EQ(within.verdict, PlistVerdict::fits);
  EXPECT_EQ(within.payloadBytes, 32u << 20);
  const PlistShape past = measurePropertyList(test::sharedTextBinary(33, 1 << 20));
  EXPECT_EQ(past.verdict, PlistVerdict::tooMuchPayload);
}

TEST(PropertyListShapeTest, EntitiesCostTheRestOfTheirText) {
  // Each '&' moves what follows it in its stretch of text: 5 + 10 + 15.
  const PlistShape three = measurePropertyList(
      test::xmlPlist("<string>&amp;&amp;&amp;<![CDATA[&&&&]]><!--&&-->&lt;</string>"));
  EXPECT_EQ(three.verdict, PlistVerdict::fits);
  // The comment splits the text, so &lt; is a stretch of its own costing its 4 bytes. The
  // ampersands inside CDATA and the comment cost nothing.
  EXPECT_EQ(three.unescapeBytes, 15u + 10u + 5u + 4u);
  // Numbers, data and dates are never unescaped.
  EXPECT_EQ(measurePropertyList(test::xmlPlist("<integer>&amp;</integer>")).unescapeBytes, 0u);
  // A text of 16,384 entities: about 670 MB moved.
  const PlistShape many =
      measurePropertyList(test::xmlPlist("<string>" + repeat("&amp;", 16384) + "</string>"));
  EXPECT_EQ(many.verdict, PlistVerdict::tooMuchUnescaping);
  // Within the limit, libplist still reads it.
  const std::string fewer = test::xmlPlist("<string>" + repeat("&amp;", 4000) + "</string>");
  EXPECT_EQ(measurePropertyList(fewer).verdict, PlistVerdict::fits);
  // Each of the 4,000 entities decodes to a single '&'.
  EXPECT_EQ(parsePropertyList(fewer), PlistValue(std::string(4000, '&')));
}

// Integers that libplist reads as another number: XML text past 64 bits,
// read by strtoll or strtoull with base 0, and a binary 16-byte integer,
// whose high half it drops. Each "kept" case is libplist's exact value.
TEST(PropertyListShapeTest, IntegersLibplistWouldClampAreCounted) {
  struct IntegerCase {
    const char* text;
    // clamped says whether libplist would read the text as a different number.
    bool clamped;
  };
  // The largest unsigned and the smallest signed 64-bit values are kept, and one past either is
  // clamped. Base 0 reads the 0x and leading-0 forms as hex and octal, and leading whitespace or
  // zeros do not change the value. Reading stops at the first non-digit, so 1844674407370955161x6
  // stays within range.
  const IntegerCase cases[] = {
      {"18446744073709551615", false},
      {"18446744073709551616", true},
      {"+18446744073709551616", true},
      {"99999999999999999999", true},
      {"-9223372036854775808", false},
      {"-9223372036854775809", true},
      {"0xFFFFFFFFFFFFFFFF", false},
      {"0x10000000000000000", true},
      {"0x0000000000000000000000000001", false},
      {"01777777777777777777777", false},
      {"02000000000000000000000", true},
      {"000000000000000000000000000000000005", false},
      {" \n\t99999999999999999999", true},
      {"18446744073709551616 and more", true},
      {"1844674407370955161x6", false},
      {"0x", false},
      {"", false},
      // The pieces of the text are read as one.
      {"1844674407<!-- a comment -->3709551616", true},
      {"<![CDATA[18446744073709551616]]>", true},
      {"1844674407<![CDATA[3709551615]]>", false},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string xml = test::xmlPlist(std::string("<dict><key>n</key><integer>") + c.text +
                                           "</integer><key>m</key><integer>7</integer></dict>");
    // The plain 7 beside each text shows that only the one integer can add to the count. The
    // verdict stays fits, because a clamped integer is counted, not refused.
    const PlistShape shape = measurePropertyList(xml);
    EXPECT_STREQ(nameOf(shape.verdict), "fits");
    EXPECT_EQ(shape.clampedIntegers, c.clamped ? 1u : 0u);
  }

  for (const bool highHalf : {false, true}) {
    SCOPED_TRACE(highHalf ? "16 bytes, high half set" : "16 bytes, high half zero");
    test::BinaryPlist plist;
    // A 16-byte integer written as two 8-byte big-endian halves: the high half is 1 or 0, and the
    // low half is 5.
    const std::string wide = std::string("\x14") +
                             test::BinaryPlist::bigEndian(highHalf ? 1 : 0, 8) +
                             test::BinaryPlist::bigEndian(5, 8);
    plist.addArray({1});
    plist.add(wide);
    const std::string bytes = plist.bytes();
    const PlistShape shape = measurePropertyList(bytes);
    EXPECT_STREQ(nameOf(shape.verdict), "fits");
    EXPECT_EQ(shape.clampedIntegers, highHalf ? 1u : 0u);
    // libplist reads 5 either way.
    const PlistNode root = parsePropertyListNode(bytes);
    ASSERT_TRUE(root);
    std::uint64_t value = 0;
    // Only the low half, 5, survives libplist's read, which is why a set high half counts as
    // clamped.
    plist_get_uint_val(plist_array_get_item(root.get(), 0), &value);
    EXPECT_EQ(value, 5u);
  }
}

// Any PlistLimits can be passed, and copying kPlistLimits keeps the other limits as they are. With
// nesting 3, four nested arrays (the root plus 3 below) fit and five are too deep. With elements
// 5, a root holding 4 values fits and one holding 5 does not.
TEST(PropertyListShapeTest, LimitsAreTheCallersToChoose) {
  PlistLimits tight = kPlistLimits;
  tight.nesting = 3;
  tight.elements = 5;
  EXPECT_EQ(measurePropertyList(test::nestedArraysXml(4), tight).verdict, PlistVerdict::fits);
  EXPECT_EQ(measurePropertyList(test::nestedArraysXml(5), tight).verdict, PlistVerdict::tooDeep);
  EXPECT_EQ(measurePropertyList(test::wideArrayBinary(4), tight).verdict, PlistVerdict::fits);
  EXPECT_EQ(measurePropertyList(test::wideArrayBinary(5), tight).verdict,
            PlistVerdict::tooManyElements);
}

}  // namespace
}  // namespace vexilo::platform
