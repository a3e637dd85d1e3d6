#include "update/check/JSONScanner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/Files.h"

namespace vexilo {
namespace {

namespace fs = std::filesystem;
using test::readFile;

bool scans(const std::string& document) {
  JSONScanner scanner(document);
  return scanner.scan();
}

std::string nested(int levels) {
  return "{\"a\":" + std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') + "}";
}

// JSONTestSuite: y_ must parse, n_ must not, i_ is up to the parser. On top
// of parsing, the scanner takes only an object root without repeated keys.
TEST(JSONScannerSuite, FollowsTheSuiteAndTheStrictRules) {
  fs::path dir = fs::path(VEXILO_TEST_DATA_DIR) / "json-test-suite";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  // The two y_ files whose object repeats a key.
  const std::set<std::string> repeatedKeys = {"y_object_duplicated_key.json",
                                              "y_object_duplicated_key_and_value.json"};
  int accepted = 0;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") {
      continue;
    }
    ++files;
    std::string bytes = readFile(entry.path());
    bool result = scans(bytes);
    SCOPED_TRACE(name);
    if (name.starts_with("n_")) {
      EXPECT_FALSE(result);
    } else if (name.starts_with("y_")) {
      std::size_t first = bytes.find_first_not_of(" \t\r\n");
      bool objectRoot = first != std::string::npos && bytes[first] == '{';
      EXPECT_EQ(result, objectRoot && !repeatedKeys.count(name));
    } else if (name.starts_with("i_")) {
      // Every i_ file is either not an object, not UTF-8, starts with a byte
      // order mark or holds a lone surrogate: all refused here.
      EXPECT_FALSE(result);
    }
    accepted += result ? 1 : 0;
  }
  EXPECT_EQ(files, 318);
  for (const auto& name : repeatedKeys) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
  EXPECT_EQ(accepted, 10);
}

TEST(JSONScanner, RepeatedKeysWithinOneObjectAreRefused) {
  struct Case {
    const char* document;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":1})", false},
      {R"({"b":1,"\u0062":2})", false},
      {R"({"\u00e9":1,"é":2})", false},
      {R"({"o":{"k":1,"k":2}})", false},
      {R"({"o":[{"k":1},{"k":1,"x":[{"k":1,"k":1}]}]})", false},
      {R"({"o":{"k":1},"p":{"k":2}})", true},
      {R"({"k":{"k":{"k":1}}})", true},
      {R"({"a":["a","a"]})", true},
      {R"({"a\u0000":1,"a":2})", true},
      {R"({"":1,"":2})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(scans(c.document), c.accepted);
  }
}

TEST(JSONScanner, NestingStopsAt64LevelsBelowTheRoot) {
  EXPECT_TRUE(scans(nested(64)));
  EXPECT_FALSE(scans(nested(65)));
  // Objects count as levels as much as arrays do.
  std::string objects64 = "{";
  std::string objects65 = "{";
  for (int i = 0; i < 63; ++i) {
    objects64 += "\"k\":{";
  }
  objects64 += "\"k\":1" + std::string(64, '}');
  for (int i = 0; i < 64; ++i) {
    objects65 += "\"k\":{";
  }
  objects65 += "\"k\":1" + std::string(65, '}');
  EXPECT_TRUE(scans(objects64));
  EXPECT_FALSE(scans(objects65));
  // An empty container at level 65 is still one level too deep.
  EXPECT_FALSE(scans("{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}"));
  // Far deeper than the limit: refused without exhausting the stack.
  EXPECT_FALSE(scans("{\"a\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}"));
}

TEST(JSONScanner, OnlyAnObjectWithWhitespaceAroundIt) {
  struct Case {
    const char* name;
    std::string document;
    bool accepted;
  };
  const Case cases[] = {
      {"object", "{}", true},
      {"surroundingWhitespace", " \t\r\n{} \t\r\n", true},
      {"array", "[{}]", false},
      {"string", "\"{}\"", false},
      {"number", "1", false},
      {"empty", "", false},
      {"byteOrderMark", "\xEF\xBB\xBF{}", false},
      {"trailingObject", "{}{}", false},
      {"trailingComma", "{},", false},
      {"trailingNul", std::string("{}\0", 3), false},
      {"formFeed", "\f{}", false},
      {"nonBreakingSpace", "\xC2\xA0{}", false},
      {"comment", "{} // note", false},
      {"invalidUTF8InString", "{\"a\":\"\xC3\x28\"}", false},
      {"overlongSlash", "{\"a\":\"\xC0\xAF\"}", false},
      {"encodedSurrogate", "{\"a\":\"\xED\xA0\x80\"}", false},
      {"loneSurrogateEscape", "{\"a\":\"\\ud800\"}", false},
      {"rawControlCharacter", "{\"a\":\"\x01\"}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scans(c.document), c.accepted);
  }
}

TEST(JSONScanner, RootScalarsKeepTokensAsWritten) {
  JSONScanner scanner(
      R"({"build": 36, "schema":1.0, "exp":1e0, "neg":-5, "t":true, "f":false, "n":null,)"
      R"( "s":"36", "o":{"inner":1}, "a":[2], "last" : 7 })");
  ASSERT_TRUE(scanner.scan());
  const std::map<std::string, std::string> expected = {
      {"build", "36"}, {"schema", "1.0"}, {"exp", "1e0"}, {"neg", "-5"},
      {"t", "true"},   {"f", "false"},    {"n", "null"},  {"last", "7"},
  };
  EXPECT_EQ(scanner.rootScalars(), expected);
}

TEST(JSONScanner, RootScalarsUseUnescapedKeys) {
  JSONScanner scanner(R"({"\u0062uild":37})");
  ASSERT_TRUE(scanner.scan());
  EXPECT_EQ(scanner.rootScalars().at("build"), "37");
}

}  // namespace
}  // namespace vexilo
