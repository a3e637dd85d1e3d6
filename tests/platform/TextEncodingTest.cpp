// The printable form of names and paths from outside.
#include <gtest/gtest.h>

#include <string>

#include "platform/TextEncoding.h"

namespace vexilo {
namespace {

// One row of the table: a name for the trace, the raw input bytes, and the exact text printable
// must return for them.
struct PrintableCase {
  const char* name;
  // A std::string rather than a const char*, so a row can hold an embedded NUL, as the "NUL" row
  // does by giving an explicit length of 3.
  std::string bytes;
  std::string shown;
};

// Valid UTF-8, including a no-break space, passes through unchanged. Controls, DEL, C1 controls
// and each byte of an invalid or cut sequence become \x escapes, and a backslash is doubled so it
// cannot read as an escape.
TEST(TextEncodingTest, PrintableShowsEveryByteOnOneLine) {
  const PrintableCase cases[] = {
      {"plain text", "Vexilo.app/Contents/Info.plist", "Vexilo.app/Contents/Info.plist"},
      {"Cyrillic and an emoji", "Флаги 🇷🇺", "Флаги 🇷🇺"},
      {"line feed", "x\nok", "x\\nok"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"escape sequence", "\x1b[2Kok", "\\x1b[2Kok"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 control introducer U+009B", "a\xc2\x9bK", "a\\xc2\\x9bK"},
      {"no-break space U+00A0 is text", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"backslash", "a\\nb", "a\\\\nb"},
      {"a byte that starts nothing", "a\xffz", "a\\xffz"},
      {"a sequence cut short", "a\xd0", "a\\xd0"},
      {"a cut sequence before text", "\xe2\x82ok", "\\xe2\\x82ok"},
      {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"empty", "", ""},
  };
  for (const PrintableCase& c : cases) {
    // Tags any failure with the row's name, since every row otherwise fails at the same EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::printable(c.bytes), c.shown);
  }
}

}  // namespace
}  // namespace vexilo
