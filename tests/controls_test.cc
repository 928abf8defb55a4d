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

// A frame whose samples alternate between `level` and -`level`.
std::string dither(int level) {
  std::string frame;
  for (std::size_t s = 0; s < FRAME / 2; ++s) {
    const int v = s % 2 == 0 ? level : -level;
    frame += static_cast<char>(v & 0xFF);
    frame += static_cast<char>((v >> 8) & 0xFF);
  }
  return frame;
}

std::string times(const std::string& frame, int count) {
  std::string frames;
  for (int i = 0; i < count; ++i) frames += frame;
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
  const std::string d2 = times(dither(2), 4), d3 = times(dither(3), 4);
  return {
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

TEST(Controls, OptionsLeaveTheDefaultRunAlone) {
  // The defaults spelled out give the same files as no options at all.
  const std::string input = silence(2) + audio(3) + silence(1) + audio(2, 2) + silence(1);
  scratch_dir plain, spelled;
  write_file(plain / "in.raw", input);
  write_file(spelled / "in.raw", input);
  const run_result a = run_mutecut(plain.path(), {"in.raw", "t", "WAV", "1"});
  const run_result b = run_mutecut(
      spelled.path(), {"--min-gap=1", "--threshold=0", "--gaps=drop", "in.raw", "t", "WAV", "1"});
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.status, b.status);
  for (const auto& name : list_dir(plain.path()))
    EXPECT_TRUE(read_file(plain / name) == read_file(spelled / name)) << name;
  EXPECT_EQ(list_dir(plain.path()), list_dir(spelled.path()));
}

}  // namespace
}  // namespace test
