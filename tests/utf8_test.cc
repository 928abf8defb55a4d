// Unit tests of the one UTF-8 reader and writer that the sheet reader, the
// JSON listing and the file names share: the edges of each length, where
// a fault would let through an overlong form or a surrogate, or refuse a
// real character.
#include "sheet/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

TEST(Utf8LengthAt, EdgesOfEachLength) {
  const std::pair<std::string, std::size_t> rows[] = {
      {"a", 1},
      {"\x7F", 1},
      {"\xC2\x80", 2},          // U+0080, the least of two bytes
      {"\xDF\xBF", 2},          // U+07FF
      {"\xC1\xBF", 0},          // U+007F overlong
      {"\xE0\xA0\x80", 3},      // U+0800
      {"\xE0\x9F\xBF", 0},      // U+07FF overlong
      {"\xED\x9F\xBF", 3},      // U+D7FF, before the surrogates
      {"\xED\xA0\x80", 0},      // U+D800
      {"\xED\xBF\xBF", 0},      // U+DFFF
      {"\xEE\x80\x80", 3},      // U+E000, after them
      {"\xEF\xBF\xBF", 3},      // U+FFFF
      {"\xF0\x90\x80\x80", 4},  // U+10000
      {"\xF0\x8F\xBF\xBF", 0},  // U+FFFF overlong
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last
      {"\xF4\x90\x80\x80", 0},  // past it
      {"\xF5\x80\x80\x80", 0},
      {"\x80", 0},              // a continuation byte alone
      {"\xE2\x82", 0},          // cut short
      {"\xE2\x82\x41", 0},      // a character where a continuation should be
  };
  for (const auto& [bytes, length] : rows) {
    EXPECT_EQ(utf8_length_at(bytes, 0), length) << bytes;
    EXPECT_EQ(valid_utf8(bytes), length == bytes.size()) << bytes;
  }
  // A character is read where it starts, not only at the text's start.
  EXPECT_EQ(utf8_length_at("ab\xE2\x82\xAC", 2), 3u);
}

TEST(PutUtf8, WritesWhatTheReaderTakesWhole) {
  const std::pair<std::uint32_t, std::size_t> codes[] = {
      {0x41, 1},    {0x7F, 1},    {0x80, 2},     {0x7FF, 2},     {0x800, 3},
      {0xD7FF, 3},  {0xE000, 3},  {0xFFFD, 3},   {0x10000, 4},   {0x10FFFF, 4}};
  for (const auto& [code, length] : codes) {
    std::string out;
    put_utf8(out, code);
    EXPECT_EQ(out.size(), length) << code;
    EXPECT_EQ(utf8_length_at(out, 0), length) << code;
  }
}

TEST(C1ControlAt, OnlyU0080ToU009F) {
  EXPECT_TRUE(c1_control_at("\xC2\x80", 0));
  EXPECT_TRUE(c1_control_at("x\xC2\x9F", 1));
  EXPECT_FALSE(c1_control_at("\xC2\xA0", 0));  // the no-break space
  EXPECT_FALSE(c1_control_at("\xC3\x85", 0));
  EXPECT_FALSE(c1_control_at("\xC2", 0));      // a lead byte at the end
}

}  // namespace
