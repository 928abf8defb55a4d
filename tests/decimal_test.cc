// The reading of arguments 3 and 4: decimal values, WAV mode and the count.
#include <gtest/gtest.h>

#include <vector>

#include "app/run.h"

namespace {

// Spaces and tabs are skipped, but not a newline or vertical tab. One sign may follow, with its
// digits right behind it; text without leading digits gives 0.
TEST(ParseDecimal, ReadsLeadingDigitsOnly) {
  const std::vector<std::pair<const char*, long long>> cases = {
      {"", 0},         {"0", 0},          {"7", 7},
      {"32767", 32767}, {"  12", 12},     {"\t\t3", 3},
      {" \t 5", 5},    {"+4", 4},         {"-3", -3},
      {"12abc", 12},   {"abc", 0},        {"W12", 0},
      {"--5", 0},      {"+-5", 0},        {"- 5", 0},
      {"\n5", 0},      {"\v5", 0},        {"5 6", 5},
      {"007", 7},      {"65536", 65536},  {"-40000", -40000},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(parse_decimal(text), value) << '"' << text << '"';
}

TEST(ParseDecimal, HugeNumbersStayHugeInsteadOfWrapping) {
  // This is 2^64, which would wrap to 0 in 64 bits. Just the bounds are checked, so the exact
  // result for a huge number is left open.
  EXPECT_GT(parse_decimal("18446744073709551616"), 32767);
  EXPECT_LT(parse_decimal("-99999999999999999999999999"), 0);
}

struct settings_case {
  std::vector<const char*> extra;
  bool wav_mode;
  long long count;
};

// A first character of W or w selects WAV mode, whatever follows. Such an argument parses as 0, so
// it never takes the count's place: "W12" then "3" gives WAV mode and 3. A zero leaves the count
// open to the next argument, while a negative number settles it.
TEST(ReadSettings, EitherOrderAndFirstNonZeroCount) {
  const std::vector<settings_case> cases = {
      {{}, false, 0},
      {{"WAV"}, true, 0},
      {{"wav"}, true, 0},
      {{"wAVE"}, true, 0},
      {{"5"}, false, 5},
      {{"WAV", "5"}, true, 5},
      {{"5", "WAV"}, true, 5},
      {{"0", "7"}, false, 7},
      {{"5", "7"}, false, 5},
      {{"0", "WAV"}, true, 0},
      {{"W12", "3"}, true, 3},
      {{"5", "-3"}, false, 5},
      {{"0", "-3"}, false, -3},
      {{" W", "x"}, false, 0},   // only the very first character counts
      {{"x", "y", "WAV"}, false, 0},  // a fifth argument is never read
  };
  for (const auto& c : cases) {
    std::vector<char*> args;
    // The cast only fits the parameter's type; these point at string literals, which must not be
    // written to.
    for (const char* a : c.extra) args.push_back(const_cast<char*>(a));
    run_settings s = read_settings(args.data(), static_cast<int>(args.size()));
    EXPECT_EQ(s.wav_mode, c.wav_mode) << ::testing::PrintToString(c.extra);
    EXPECT_EQ(s.silence_frames, c.count) << ::testing::PrintToString(c.extra);
  }
}

}  // namespace
