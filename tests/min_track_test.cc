// End-to-end tests of --min-track: short files joined to the file before
// them in every gap mode, from files and pipes; no empty last file; the
// listing, the written sheet and a --from-cue run follow the joins. The
// expected files are built here from the input's pieces; sheets are read
// back by cuebreakpoints and WAV files by Python's wave module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool have(const char* tool) {
  return run_shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// The raw files t.001, t.002, ... in `dir`, in order.
files made(const std::string& dir) {
  files found;
  for (int i = 1; exists(dir + "/" + output_name("t", false, i)); ++i)
    found.push_back(read_file(dir + "/" + output_name("t", false, i)));
  return found;
}

struct join_case {
  const char* what;
  files options;
  files expected;
};

TEST(MinTrack, ShortFilesJoinTheFileBeforeThem) {
  const std::string a = audio(50, 1), b = audio(3, 2), c = audio(40, 3), d = audio(2, 4);
  const std::string gap = silence(4), end = silence(6);
  // A short track in the middle, a short one at the end, then silence.
  const std::string input = a + gap + b + gap + c + gap + d + end;
  const std::vector<join_case> cases = {
      // Kept gap frames count: b with its gap is 7 frames, d with the end 8.
      {"drop", {"--min-track=9"}, {a + b, c + d}},
      {"append", {"--min-track=9", "--gaps=append"}, {a + gap + b + gap, c + gap + d + end}},
      {"prepend", {"--min-track=9", "--gaps=prepend"}, {a + gap + b, gap + c + gap + d + end}},
      {"append, 8 frames stand", {"--min-track=8", "--gaps=append"},
       {a + gap + b + gap, c + gap, d + end}},
      {"a long least joins all", {"--min-track=60", "--gaps=append"}, {input}},
      {"in seconds", {"--min-track=1s", "--gaps=append"}, {input}},
      {"1: only the empty last file goes", {"--min-track=1"}, {a, b, c, d}},
      {"without it, as before", {}, {a, b, c, d, ""}},
  };
  for (const join_case& jc : cases) {
    for (bool piped : {false, true}) {
      scratch_dir dir;
      write_file(dir / "in.raw", input);
      run_options options;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = input;
      files args = jc.options;
      args.insert(args.end(), {piped ? "-" : "in.raw", "t"});
      const run_result r = run_mutecut(dir.path(), args, options);
      ASSERT_EQ(r.status, 0) << jc.what << r.err;
      const files got = made(dir.path());
      EXPECT_EQ(got.size(), jc.expected.size()) << jc.what;
      EXPECT_TRUE(got == jc.expected) << jc.what << (piped ? " piped" : "");
      // The dry run lists what the real run made.
      files listed_args = args;
      listed_args.insert(listed_args.begin(), "--list");
      const run_result listed = run_mutecut(dir.path(), listed_args, options);
      std::string frames;
      for (const std::string& file : got) frames += std::to_string(file.size() / FRAME) + "\n";
      std::string listed_frames;
      run_shell("printf '%s' '" + listed.out + "' | tail -n +2 | cut -f4", &listed_frames);
      EXPECT_EQ(listed_frames, frames) << jc.what;
    }
  }
}

TEST(MinTrack, NoEmptyLastWaveFileAndTheSheetLeavesJoinedTracksOut) {
  scratch_dir dir;
  const std::string input = audio(40, 1) + silence(5) + audio(2, 2) + silence(5) + audio(30, 3) +
                            silence(20);
  write_file(dir / "in.raw", input);
  const run_result r = run_mutecut(
      dir.path(), {"--min-track=3", "--cue=in.cue", "in.raw", "t", "WAV"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "t001.wav:\nt002.wav:\n");
  EXPECT_EQ(read_file(dir / "in.cue"),
            "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 00 00:00:47\n    INDEX 01 00:00:52\n");
  if (have("python3")) {
    std::string frames;
    run_shell("cd " + dir.path() + " && python3 -c 'import wave\nfor n in (\"t001.wav\", "
              "\"t002.wav\"): print(wave.open(n).getnframes() // 588)'",
              &frames);
    EXPECT_EQ(frames, "42\n30\n");
  }
  if (have("cuebreakpoints")) {
    std::string points;
    run_shell("cuebreakpoints --append-gaps " + (dir / "in.cue"), &points);
    EXPECT_EQ(points, "0:00.52\n");
  }
}

TEST(MinTrack, ASheetsShortTrackJoinsTheOneBeforeAndKeepsTheNumbers) {
  scratch_dir dir;
  const std::string one = audio(50, 1), two = audio(3, 2), three = audio(40, 3);
  write_file(dir / "in.raw", one + two + three);
  write_file(dir / "in.cue",
             "FILE \"in.raw\" BINARY\nTRACK 01 AUDIO\nTITLE One\nINDEX 01 00:00:00\n"
             "TRACK 02 AUDIO\nTITLE Two\nINDEX 01 00:00:50\n"
             "TRACK 03 AUDIO\nTITLE Three\nINDEX 01 00:00:53\n");
  const run_result r = run_mutecut(
      dir.path(), {"--min-track=5", "--from-cue=in.cue", "--cue=out.cue", "in.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "t.001:\nt.003:\n");
  EXPECT_TRUE(read_file(dir / "t.001") == one + two);
  EXPECT_TRUE(read_file(dir / "t.003") == three);
  EXPECT_FALSE(exists(dir / "t.002"));
  EXPECT_EQ(read_file(dir / "out.cue"),
            "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:00:53\n");
}

TEST(MinTrack, BadValuesAreRefused) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(3));
  for (const char* bad : {"0", "4501", "61s", "0s", "abc", "-1", ""}) {
    const run_result r = run_mutecut(dir.path(), {std::string("--min-track=") + bad, "in.raw", "t"});
    EXPECT_EQ(r.status, 255) << bad;
    EXPECT_EQ(r.err, std::string("bad value for --min-track: ") + bad + " (see mutecut --help)\n"
                     "--min-track must be 1 to 4500 frames, or seconds with s\n");
  }
  EXPECT_EQ(list_dir(dir.path()), files{"in.raw"});
}

}  // namespace
}  // namespace test
