// Output names: the two forms, the serial number and the WAV length rule.
#include <gtest/gtest.h>

#include <vector>

#include "output/naming.h"

namespace {

struct naming_case {
  const char* base;
  std::uint64_t number;
  output_form form;
  const char* name;
};

TEST(OutputName, FormsAndSerialNumbers) {
  const std::vector<naming_case> cases = {
      {"song", 1, output_form::raw, "song.001"},
      {"song", 1, output_form::wav, "song001.wav"},
      {"song", 42, output_form::raw, "song.042"},
      {"song", 999, output_form::raw, "song.999"},
      {"song", 1000, output_form::raw, "song.1000"},
      {"song", 1000, output_form::wav, "song1000.wav"},
      {"song", 32767, output_form::raw, "song.32767"},
      {"song", 32768, output_form::raw, "song.32768"},
      {"song", 65537, output_form::wav, "song65537.wav"},
      {"song", 4294967296ULL, output_form::raw, "song.4294967296"},
      {"", 1, output_form::raw, ".001"},
      {"a.b/c", 7, output_form::raw, "a.b/c.007"},
      {"c:\\x", 3, output_form::wav, "c:\\x003.wav"},
      {"song", 1, output_form::flac, "song001.flac"},
      {"song", 1000, output_form::flac, "song1000.flac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_name(c.base, c.number, c.form), c.name);
    // The same inputs always give the same name: nothing is counted.
    EXPECT_EQ(output_name(c.base, c.number, c.form), c.name);
    EXPECT_TRUE(is_output_name(c.name, c.base, c.form)) << c.name;
  }
}

TEST(OutputName, RawBaseNamesHaveNoLengthLimit) {
  const std::string base(1000, 'b');
  EXPECT_EQ(output_name(base, 1, output_form::raw), base + ".001");
}

TEST(IsOutputName, OnlyNamesTheRunCouldMake) {
  const std::vector<std::pair<const char*, bool>> raw = {
      {"t.001", true}, {"t.12345", true}, {"t.01", false}, {"t.000", false},
      {"t.00a", false}, {"t001.wav", false}, {"u.001", false}, {"t.001x", false}};
  for (const auto& [name, expected] : raw)
    EXPECT_EQ(is_output_name(name, "t", output_form::raw), expected) << name;
  EXPECT_TRUE(is_output_name("t001.wav", "t", output_form::wav));
  EXPECT_FALSE(is_output_name("t.001", "t", output_form::wav));
  EXPECT_FALSE(is_output_name("t01.wav", "t", output_form::wav));
  EXPECT_TRUE(is_output_name("t001.flac", "t", output_form::flac));
  EXPECT_FALSE(is_output_name("t001.wav", "t", output_form::flac));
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
