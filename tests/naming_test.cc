// Output names: the two forms, the serial number and the WAV length rule.
#include <gtest/gtest.h>

#include <vector>

#include "output/naming.h"

namespace {

// One row checks both directions: output_name must build `name` from the other three fields, and
// is_output_name must recognize it.
struct naming_case {
  const char* base;
  std::uint64_t number;
  bool wav_mode;
  const char* name;
};

TEST(OutputName, FormsAndSerialNumbers) {
  // Numbers are padded to three digits but never cut: 42 gives .042 and 1000 gives .1000. The
  // large rows catch a narrower counter: held in 16 bits, 65537 would wrap to 1 and give
  // song001.wav.
  const std::vector<naming_case> cases = {
      {"song", 1, false, "song.001"},
      {"song", 1, true, "song001.wav"},
      {"song", 42, false, "song.042"},
      {"song", 999, false, "song.999"},
      {"song", 1000, false, "song.1000"},
      {"song", 1000, true, "song1000.wav"},
      {"song", 32767, false, "song.32767"},
      {"song", 32768, false, "song.32768"},
      {"song", 65537, true, "song65537.wav"},
      {"song", 4294967296ULL, false, "song.4294967296"},
      {"", 1, false, ".001"},
      {"a.b/c", 7, false, "a.b/c.007"},
      {"c:\\x", 3, true, "c:\\x003.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_name(c.base, c.number, c.wav_mode), c.name);
    // The same inputs always give the same name: nothing is counted.
    EXPECT_EQ(output_name(c.base, c.number, c.wav_mode), c.name);
    EXPECT_TRUE(is_output_name(c.name, c.base, c.wav_mode)) << c.name;
  }
}

// The five-byte limit is left to wav_base_fits; output_name itself neither shortens nor refuses a
// base.
TEST(OutputName, RawBaseNamesHaveNoLengthLimit) {
  const std::string base(1000, 'b');
  EXPECT_EQ(output_name(base, 1, false), base + ".001");
}

TEST(IsOutputName, OnlyNamesTheRunCouldMake) {
  // A match needs the same base, at least three digits, a number above zero and nothing after it.
  // The other mode's form, t001.wav, does not count.
  const std::vector<std::pair<const char*, bool>> raw = {
      {"t.001", true}, {"t.12345", true}, {"t.01", false}, {"t.000", false},
      {"t.00a", false}, {"t001.wav", false}, {"u.001", false}, {"t.001x", false}};
  for (const auto& [name, expected] : raw)
    EXPECT_EQ(is_output_name(name, "t", false), expected) << name;
  EXPECT_TRUE(is_output_name("t001.wav", "t", true));
  EXPECT_FALSE(is_output_name("t.001", "t", true));
  EXPECT_FALSE(is_output_name("t01.wav", "t", true));
}

TEST(WavBaseFits, AtMostFiveBytesOfTheWholeArgument) {
  EXPECT_TRUE(wav_base_fits(""));
  EXPECT_TRUE(wav_base_fits("abcde"));
  EXPECT_FALSE(wav_base_fits("abcdef"));
  // Folder characters count too: this path is six bytes although its last part is one letter.
  EXPECT_FALSE(wav_base_fits("c:\\a\\b"));
  EXPECT_FALSE(wav_base_fits("\xc3\xa4\xc3\xa4\xc3\xa4"));  // three letters, six bytes
}

}  // namespace
