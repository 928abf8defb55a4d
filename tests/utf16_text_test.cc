// Unit tests of turning UTF-16 text, behind its byte-order mark or
// without one, into UTF-8.
#include "sheet/utf16_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct utf16_case {
  const char* what;
  std::string in, out;
};

TEST(Utf16AsUtf8, BothByteOrdersSurrogatesAndFaults) {
  using std::string;
  const std::vector<utf16_case> cases = {
      {"little-endian",
       string("\xFF\xFE"
              "A\0\xE9\0",
              6),
       "A\xC3\xA9"},
      {"big-endian", string("\xFE\xFF\0A\0\xE9", 6), "A\xC3\xA9"},
      {"three bytes in UTF-8", string("\xFF\xFE\xAC\x20", 4), "\xE2\x82\xAC"},
      {"a surrogate pair", string("\xFE\xFF\xD8\x34\xDD\x1E", 6), "\xF0\x9D\x84\x9E"},
      {"a lone high surrogate",
       string("\xFF\xFE\x34\xD8"
              "A\0",
              6),
       "\xEF\xBF\xBD"
       "A"},
      {"a lone low surrogate", string("\xFE\xFF\xDD\x1E", 4), "\xEF\xBF\xBD"},
      {"a high surrogate at the end", string("\xFE\xFF\xD8\x34", 4), "\xEF\xBF\xBD"},
      {"an odd last byte",
       string("\xFF\xFE"
              "A\0B",
              5),
       "A"},
      {"only the mark", string("\xFF\xFE", 2), ""},
      {"no mark", "FILE \"a\" WAVE", "FILE \"a\" WAVE"},
      {"a UTF-8 mark",
       "\xEF\xBB\xBF"
       "FILE",
       "\xEF\xBB\xBF"
       "FILE"},
      {"one byte", "\xFF", "\xFF"},
      {"little-endian without a mark", string("F\0I\0L\0E\0\n\0\xE9\0", 12), "FILE\n\xC3\xA9"},
      {"big-endian without a mark", string("\0R\0E\0M\0\r\0\n\0\xE9", 12), "REM\r\n\xC3\xA9"},
      {"without a mark, any character after the first line",
       string("R\0E\0M\0 \0x\0\n\0\x94\x03", 14), "REM x\n\xCE\x94"},
      {"without a mark, 128 bytes of ASCII and no line end",
       [] { string pairs; for (int i = 0; i < 65; ++i) pairs += string("A\0", 2); return pairs; }(),
       string(65, 'A')},
      // Most of its pairs have the NUL on one side: a title's letter may not.
      {"without a mark, a character not ASCII in the first line",
       string("R\0E\0M\0 \0\x94\x03\n\0", 12), "REM \xCE\x94\n"},
      {"without a mark, an accented title on the first line",
       string("P\0E\0R\0F\0 \0\"\0\xC4\0r\0t\0\"\0\n\0", 22), "PERF \"\xC3\x84rt\"\n"},
      {"big-endian without a mark, CJK in the first line",
       string("\0T\0I\0T\0L\0E\0 \0\"\x65\xE5\x67\x2C\0\"\0\n", 22),
       "TITLE \"\xE6\x97\xA5\xE6\x9C\xAC\"\n"},
      {"without a mark, too few pairs with a NUL on one side",
       string("R\0E\0M\0 \0\x94\x03\x94\x03\x94\x03\x94\x03", 16),
       string("R\0E\0M\0 \0\x94\x03\x94\x03\x94\x03\x94\x03", 16)},
      {"NUL beside a control character is no text", string("\0\x01\0A", 4), string("\0\x01\0A", 4)},
      {"NUL on both sides is no text", string("A\0\0B", 4), string("A\0\0B", 4)},
      {"too short to tell", string("A\0", 2), string("A\0", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_as_utf8(c.in), c.out) << c.what;
}

}  // namespace
