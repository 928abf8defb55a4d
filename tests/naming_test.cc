// Output names: the two forms, the serial number and the WAV length rule.
#include <gtest/gtest.h>

#include <vector>

#include "output/naming.h"

namespace {

struct naming_case {
  const char* base;
  std::uint64_t counter;
  bool wav_mode;
  const char* name;
};

TEST(MakeOutputName, FormsAndSerialNumbers) {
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
    std::string name = "left over from an earlier, longer name";
    std::uint64_t counter = c.counter;
    make_output_name(name, c.base, counter, c.wav_mode);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(counter, c.counter + 1) << c.name;
  }
}

TEST(MakeOutputName, RawBaseNamesHaveNoLengthLimit) {
  const std::string base(1000, 'b');
  std::string name;
  std::uint64_t counter = 1;
  make_output_name(name, base.c_str(), counter, false);
  EXPECT_EQ(name, base + ".001");
}

TEST(WavBaseFits, AtMostFiveCharactersOfTheWholeArgument) {
  EXPECT_TRUE(wav_base_fits(""));
  EXPECT_TRUE(wav_base_fits("abcde"));
  EXPECT_FALSE(wav_base_fits("abcdef"));
  EXPECT_FALSE(wav_base_fits("c:\\a\\b"));
}

}  // namespace
