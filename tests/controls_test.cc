// End-to-end tests of the split controls at their edges: gaps just short of
// and just at --min-gap, leading and trailing silence in every --gaps mode,
// silence throughout, and dither at and just past --threshold. Each row
// states its files outright, and the model must agree with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// `count` frames of dither whose samples take -`level`, 0 and `level`, in
// a pattern that differs from frame to frame, so that a frame held in a
// pending run and written twice, or in the wrong place, shows.
std::string dither(int level, int count) {
  std::string frames;
  for (int f = 0; f < count; ++f)
    for (std::size_t s = 0; s < FRAME / 2; ++s) {
      const int v = level * (static_cast<int>(s * static_cast<std::size_t>(f + 1) % 3) - 1);
      frames += static_cast<char>(v & 0xFF);
      frames += static_cast<char>((v >> 8) & 0xFF);
    }
  return frames;
}

struct control_case {
  const char* what;
  files options;
  std::string input;
  files outputs;
};

std::vector<control_case> control_cases() {
  const std::string a = audio(3, 1), b = audio(2, 2);
  const std::string z3 = silence(3), z4 = silence(4);
  const std::string d2 = dither(2, 4), d3 = dither(3, 4);
  return {
            {"the defaults spelled out", {"--min-gap=1", "--threshold=0", "--gaps=drop"},
       z3 + a + silence(1) + b + silence(1), {a, b, ""}},
      {"a run of N-1 stays in the track", {"--min-gap=4"}, a + z3 + b, {a + z3 + b}},
      {"a run of N is a gap", {"--min-gap=4"}, a + z4 + b, {a, b}},
      {"seconds", {"--min-gap=1s"}, a + silence(74) + b + silence(75) + a,
       {a + silence(74) + b, a}},
      {"N-1 at the start stays in the first track", {"--min-gap=4"}, z3 + a, {z3 + a}},
      {"N-1 at the end stays in the last track", {"--min-gap=4"}, a + z3, {a + z3}},
      {"drop: leading and trailing gaps", {"--min-gap=4"}, z4 + a + z4 + b + z4, {a, b, ""}},
      {"append: leading and trailing gaps", {"--min-gap=4", "--gaps=append"},
       z4 + a + z4 + b + z4, {z4 + a + z4, b + z4}},
      {"prepend: leading and trailing gaps", {"--min-gap=4", "--gaps=prepend"},
       z4 + a + z4 + b + z4, {z4 + a, z4 + b, z4}},
      {"drop: silent throughout", {"--min-gap=4"}, silence(9), {""}},
      {"append: silent throughout", {"--gaps=append"}, silence(9), {silence(9)}},
      {"prepend: silent throughout", {"--gaps=prepend"}, silence(9), {silence(9)}},
      {"silent throughout, shorter than a gap", {"--min-gap=10", "--gaps=append"}, silence(9),
       {silence(9)}},
      {"threshold 32767: every frame is silent", {"--threshold=32767"}, a + silence(1) + b, {""}},
      {"threshold 32767, prepend: every frame in one file",
       {"--threshold=32767", "--gaps=prepend"}, a + b, {a + b}},
      {"dither of exactly N is silence", {"--threshold=2"}, a + d2 + b, {a, b}},
      {"dither of N+1 is audio", {"--threshold=2"}, a + d3 + b, {a + d3 + b}},
      {"dither gap kept byte for byte", {"--threshold=2", "--min-gap=4", "--gaps=append"},
       a + d2 + b, {a + d2, b}},
      {"dither run too short is kept byte for byte", {"--threshold=2", "--min-gap=5"},
       a + d2 + b, {a + d2 + b}},
      {"zeros and dither in one gap", {"--threshold=2", "--min-gap=6", "--gaps=prepend"},
       a + silence(2) + d2 + b, {a, silence(2) + d2 + b}},
  };
}

model_rules rules_of(const files& options) {
  model_rules rules;
  for (const auto& option : options) {
    const std::string value = option.substr(option.find('=') + 1);
    if (option.rfind("--min-gap=", 0) == 0)
      rules.min_gap = value.back() == 's' ? 75 * std::stoi(value) : std::stoi(value);
    if (option.rfind("--threshold=", 0) == 0) rules.threshold = std::stoi(value);
    if (option.rfind("--gaps=", 0) == 0) rules.gaps = value;
  }
  return rules;
}

TEST(Controls, EdgesInRawAndWavModeWithAddedSilence) {
  for (const auto& c : control_cases()) {
    for (bool wav : {false, true}) {
      scratch_dir dir;
      write_file(dir / "in.raw", c.input);
      files args = c.options;
      for (const char* word : {"in.raw", "t", wav ? "WAV" : "raw", "2"}) args.push_back(word);
      run_request asked;
      asked.wav = wav;
      asked.count = 2;
      expected_split stated;
      stated.files = c.outputs;
      const std::string what = std::string(c.what) + (wav ? ", WAV" : ", raw");
      // The starts are left to the model; the listing test checks them.
      const expected_split modelled = expect_split(c.input, wav, rules_of(c.options));
      EXPECT_EQ(modelled.files, c.outputs) << what << ": the model disagrees";
      EXPECT_EQ(check_complete_run(dir.path(), asked, stated, run_mutecut(dir.path(), args)), "")
          << what;
    }
  }
}

}  // namespace
}  // namespace test
