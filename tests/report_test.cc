// End-to-end tests of the reports: the --list dry run against the real run,
// and cue sheets, read by cuetools' cuebreakpoints and shntool's shnsplit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// Uses the shell's own lookup, so a test can skip itself when an outside tool is not installed.
bool have(const char* tool) {
  return run_shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// A frame count as cuebreakpoints prints it, M:SS.FF.
std::string break_point(std::uint64_t frames) {
  // Only the last colon changes: frame 150 is two seconds at 75 frames a second, so 0:02:00
  // becomes 0:02.00.
  std::string time = cd_time(frames);
  time[time.rfind(':')] = '.';
  return time;
}

// Where the real run's files 2, 3, ... start in the input, in
// cuebreakpoints' form; a last file without audio is not a track.
std::string real_cuts(const expected_split& e) {
  // Counting starts at 1 because the first file's start is no cut. The bound on `tracks` leaves
  // out a file that holds only what follows the last gap, since the cue sheet has no track for it.
  std::string cuts;
  for (std::size_t i = 1; i < e.tracks.size() && i < e.starts.size(); ++i)
    cuts += break_point(e.starts[i]) + "\n";
  return cuts;
}

// Audio starts at frames 30, 150, 228 and 314, and the input ends at frame 379. The gaps are 40, 3
// and 76 frames, with silence at both ends, so a minimum gap of 4 joins the second and third
// stretches into one track. The expected table in the dry-run test is worked out from these
// lengths and must change with them.
std::string sample_album() {
  return silence(30) + audio(80, 1) + silence(40) + audio(75, 2) + silence(3) + audio(10, 3) +
         silence(76) + audio(60, 4) + silence(5);
}

TEST(Listing, DryRunMakesNothingAndReadsPipes) {
  const std::string input = sample_album();
  for (bool piped : {false, true}) {
    scratch_dir dir;
    run_options options;
    options.stdin_is_pipe = piped;
    options.stdin_bytes = input;
    // A frame is 2352 bytes, so chunks of 3000 do not line up with frames, and the tool has to put
    // frames together across reads.
    options.pipe_chunk = 3000;
    if (!piped) write_file(dir / "in.raw", input);
    write_file(dir / "t.001", "an old file the dry run must not touch");
    run_result r = run_mutecut(dir.path(), {"--list", piped ? "-" : "in.raw", "t", "2"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // Times are M:SS:FF with 75 frames to the second: start frame 228 is 3 seconds and 3 frames,
    // 0:03:03. `frames` counts the track alone, while `bytes` adds the two frames asked for by the
    // last argument: (80 + 2) * 2352 = 192864. The fifth file holds no audio, only those two
    // frames, 4704 bytes.
    EXPECT_EQ(r.out,
              "file\tstart\tstart_frame\tframes\tlength\tbytes\n"
              "t.001\t0:00:30\t30\t80\t0:01:05\t192864\n"
              "t.002\t0:02:00\t150\t75\t0:01:00\t181104\n"
              "t.003\t0:03:03\t228\t10\t0:00:10\t28224\n"
              "t.004\t0:04:14\t314\t60\t0:00:60\t145824\n"
              "t.005\t0:05:04\t379\t0\t0:00:00\t4704\n")
        << (piped ? "piped" : "file");
    EXPECT_EQ(read_file(dir / "t.001"), "an old file the dry run must not touch");
  }
  // OUTFILE in the root folder: its folder is "/", listed and checked
  // (nothing is made there).
  scratch_dir dir;
  write_file(dir / "in.raw", input);
  // Takes the scratch folder's own name as the base, which gives an output path directly under
  // "/".
  const std::string base = "/" + dir.path().substr(dir.path().rfind('/') + 1);
  // The first round passes --list twice, which must be accepted like a single one; the second
  // makes the --no-clobber check look through the root folder.
  for (const char* more : {"--list", "--no-clobber"}) {
    const run_result r = run_mutecut(dir.path(), {"--list", more, "in.raw", base, "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Keeps the heading and the first row: the inner find ends the first line, the outer one the
    // second.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n', r.out.find('\n') + 1) + 1),
              "file\tstart\tstart_frame\tframes\tlength\tbytes\n" + base +
                  ".001\t0:00:30\t30\t80\t0:01:05\t192864\n");
    EXPECT_FALSE(exists(base + ".001"));
  }
}

// The input holds two tracks and is itself named t.002, the name its second track would get with
// base t. Both kinds of run must give the same message and leave the input's bytes as they were.
TEST(Listing, RefusesAnOutputThatIsTheInputAsTheRealRunWould) {
  scratch_dir dir;
  write_file(dir / "t.002", audio(1) + silence(1) + audio(1, 2));
  for (bool dry_run : {true, false}) {
    files args = {"t.002", "t"};
    if (dry_run) args.insert(args.begin(), "--list");
    run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "won't overwrite the input file t.002\n");
    EXPECT_EQ(read_file(dir / "t.002"), audio(1) + silence(1) + audio(1, 2));
  }
}

// The cue sheet of `input` under `options`, with its run's status.
struct sheet {
  int status;
  std::string text;
};

// Runs with --list, so the sheet is the only file the run makes. The status is handed back
// unchecked, and the caller has to test it before trusting the text.
sheet cue_of(const scratch_dir& dir, const std::string& input, const files& options,
             const std::string& input_name = "in.raw") {
  write_file(dir / input_name, input);
  files args = options;
  args.insert(args.end(), {"--list", "--cue=in.cue", input_name, "t"});
  const run_result r = run_mutecut(dir.path(), args);
  return {r.status, read_file(dir / "in.cue")};
}

TEST(CueSheet, EdgeCases) {
  const std::string a = audio(5, 1), b = audio(4, 2);
  struct cue_case {
    const char* what;
    std::string input;
    files options;
    std::string sheet;
  };
  // `a` is 5 frames and `b` is 4. INDEX 00 marks where a gap begins and INDEX 01 where the audio
  // after it begins: with a 3-frame gap after `a` they are 00:00:05 and 00:00:08. Silence after
  // the last track adds no entry. In the dither row each 16-bit sample is 0x0101, or 257, so a
  // threshold of exactly 257 must still count it as silence.
  const std::vector<cue_case> cases = {
      {"no silence: one track", a + b, {},
       "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"silence throughout: no track", silence(20), {}, "FILE \"in.raw\" BINARY\n"},
      {"leading silence: INDEX 00 on track 01", silence(20) + a, {},
       "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
       "    INDEX 01 00:00:20\n"},
      {"a run shorter than --min-gap is no gap", silence(2) + a + silence(2) + b,
       {"--min-gap=3"}, "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"},
      {"gaps of --min-gap", a + silence(3) + b + silence(80), {"--min-gap=3"},
       "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n    INDEX 01 00:00:08\n"},
      {"--threshold makes dither a gap", a + std::string(FRAME, '\x01') + b, {"--threshold=257"},
       "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n    INDEX 01 00:00:06\n"},
      {"the same in every --gaps mode", a + silence(1) + b, {"--gaps=prepend"},
       "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:00:05\n    INDEX 01 00:00:06\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const sheet s = cue_of(dir, c.input, c.options);
    EXPECT_EQ(s.status, 0) << c.what;
    EXPECT_EQ(s.text, c.sheet) << c.what;
  }
}

TEST(CueSheet, WaveInputAndNamesWithSpacesAndQuotes) {
  scratch_dir dir;
  // The header gives a data length of 0, yet both tracks must be found. Positions count from the
  // first audio frame after the header, so the gap is at frame 2 and the second track at frame 3.
  write_file(dir / "it's my album.wav", our_header(0) + audio(2) + silence(1) + audio(1, 2));
  run_result r = run_mutecut(dir.path(), {"--cue=c.cue", "it's my album.wav", "t", "WAV"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "c.cue"),
            "FILE \"it's my album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n    INDEX 00 00:00:02\n    INDEX 01 00:00:03\n");
  // A double quote cannot stand on the FILE line.
  write_file(dir / "say \"hi\".raw", audio(1));
  // The refusal has to come before any output is begun: neither the sheet nor t.001 may exist
  // afterwards.
  r = run_mutecut(dir.path(), {"--cue=d.cue", "say \"hi\".raw", "t"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "can't name say \"hi\".raw in a cue sheet\n");
  EXPECT_FALSE(exists(dir / "d.cue"));
  EXPECT_FALSE(exists(dir / "t.001"));
  // Standard input has no name: the line says "-".
  run_options piped;
  piped.stdin_is_pipe = true;
  piped.stdin_bytes = audio(1);
  r = run_mutecut(dir.path(), {"--list", "--cue=e.cue", "-", "t"}, piped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "e.cue").substr(0, 20), "FILE \"-\" BINARY\n  TR");
}

// The input is 100 tracks of one frame, each followed by one silent frame, then a long track of
// 400 frames. That tail keeps the end of the input far from track 100, so stopping there can be
// told from reading everything.
TEST(CueSheet, MoreThanNinetyNineTracksEndTheRunAtTheHundredth) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += audio(1, i) + silence(1);
  many += audio(400, 100);
  for (bool dry_run : {true, false}) {
    scratch_dir dir;
    write_file(dir / "many.raw", many);
    files args = {"--cue=m.cue", "many.raw", "t"};
    if (dry_run) args.insert(args.begin(), "--list");
    run_options traced;
    // Leak detection is switched off because LeakSanitizer does not work under ptrace, which
    // strace uses. The trace goes to a file of its own, so standard error still holds just the
    // tool's message.
    traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace",
                      "-o", dir / "trace", "-e", "trace=read", "-e", "signal=none"};
    // Without strace the run goes untraced, and the other checks still apply.
    if (access("/usr/bin/strace", X_OK) != 0) traced.wrapper.clear();
    run_result r = run_mutecut(dir.path(), args, traced);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "cue sheet can't hold more than 99 tracks: m.cue\n");
    EXPECT_FALSE(exists(dir / "m.cue"));
    if (!traced.wrapper.empty()) {
      // The run stops at track 100's first frame, not at the end of the input.
      const std::string trace = read_file(dir / "trace");
      // An empty read is how the end of the input shows in the trace. The descriptor 3 and the
      // size 20480 must match the tool's own input reads: if either changes, this text can no
      // longer appear and the check proves nothing.
      EXPECT_EQ(trace.find("read(3, \"\", 20480)"), std::string::npos) << trace;
    }
    // A dry run makes no track files, so the checks below are for the real run. Tracks are
    // numbered from 1 but `many` was built from 0, hence t.001 holds audio(1, 0).
    if (dry_run) continue;
    // The 99 tracks before it are complete; the 100th file was begun but
    // holds nothing.
    for (int i = 1; i <= 99; ++i)
      ASSERT_TRUE(read_file(dir / output_name("t", false, i)) == audio(1, i - 1)) << i;
    EXPECT_EQ(read_file(dir / "t.100"), "");
  }
  // 99 tracks fit.
  scratch_dir dir;
  // Each track with its silence takes two frames, so this keeps exactly 99 tracks; the silence at
  // the end must not count as a hundredth.
  write_file(dir / "many.raw", many.substr(0, 99 * 2 * FRAME));
  run_result r = run_mutecut(dir.path(), {"--list", "--cue=m.cue", "many.raw", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Track 99 follows 98 pairs, so its audio is at frame 196, or 00:02:46, and the silence before
  // it at frame 195.
  EXPECT_NE(read_file(dir / "m.cue").find("  TRACK 99 AUDIO\n    INDEX 00 00:02:45\n"
                                          "    INDEX 01 00:02:46\n"),
            std::string::npos);
}

TEST(CueSheet, NeverOverTheInputOrAnOutput) {
  // The input must be recognized under another spelling and through a second hard link, so
  // comparing path text is not enough. Output names are refused by their form: t.002 is turned
  // down although this input has a single track and would fill only t.001.
  const std::vector<std::pair<files, std::string>> cases = {
      {{"--cue=in.raw", "in.raw", "t"}, "in.raw"},
      {{"--cue=./in.raw", "in.raw", "t"}, "./in.raw"},
      {{"--cue=t.002", "in.raw", "t"}, "t.002"},
      {{"--cue=sub/../t.001", "in.raw", "t"}, "sub/../t.001"},
      {{"--cue=t003.wav", "in.raw", "t", "WAV"}, "t003.wav"},
      {{"--cue=out/t.001", "--dir=out", "in.raw", "t"}, "out/t.001"},
      {{"--cue=link", "in.raw", "t"}, "link"},
  };
  for (const auto& [args, shown] : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(2));
    // `sub` has to exist for sub/../t.001 to resolve, and `out` for the sheet inside it; `link` is
    // a hard link, with no path of its own leading back to in.raw.
    ASSERT_EQ(run_shell("cd " + dir.path() + " && mkdir sub out && ln in.raw link"), 0);
    run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, "won't write the cue sheet over " + shown + "\n");
    EXPECT_EQ(read_file(dir / "in.raw"), audio(2)) << shown;
    EXPECT_EQ(list_dir(dir.path()), (files{"in.raw", "link", "out", "sub"})) << shown;
  }
  // Names that only look alike are fine.
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2));
  // None of these has the form of an output of base t: t.01 is a digit short, t.001.cue goes on
  // after the number and u.001 has another base.
  for (const char* cue : {"t.cue", "t.01", "t.001.cue", "u.001"})
    EXPECT_EQ(run_mutecut(dir.path(), {"--list", std::string("--cue=") + cue, "in.raw", "t"}).status,
              0)
        << cue;
}

TEST(CueSheet, WrittenWholeOrNotAtAll) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2) + silence(1) + audio(2, 2));
  // A folder that is missing: the run is refused before any file is made.
  run_result r = run_mutecut(dir.path(), {"--cue=gone/c.cue", "in.raw", "t"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "can't write the cue sheet gone/c.cue\ngone: No such file or directory\n");
  EXPECT_EQ(list_dir(dir.path()), (files{"in.raw"}));
  // A sheet that does not fit a file-size limit leaves the old one whole.
  write_file(dir / "c.cue", "the old sheet");
  run_options limited;
  limited.file_size_limit = 40;
  r = run_mutecut(dir.path(), {"--list", "--cue=c.cue", "in.raw", "t"}, limited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "write fails\nc.cue: File too large; a file-size limit (ulimit -f) may be set\n");
  EXPECT_EQ(read_file(dir / "c.cue"), "the old sheet");
  // The unfinished temporary file must be gone too, not just kept away from the final name.
  EXPECT_EQ(list_dir(dir.path()), (files{"c.cue", "in.raw"}));
  // Else it replaces the old one, with the usual permissions.
  r = run_mutecut(dir.path(), {"--list", "--cue=c.cue", "in.raw", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "c.cue").substr(0, 22), "FILE \"in.raw\" BINARY\n ");
  struct stat info;
  ASSERT_EQ(stat((dir / "c.cue").c_str(), &info), 0);
  // umask can be read only by setting it, so the second call puts the old value back at once. With
  // a mask of 022 the sheet must be 0644; a temporary file's private mode, such as 0600, must not
  // survive the rename.
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
  // The sheet reaches the disk before its rename: after a crash the name
  // holds the old sheet or the whole new one, never an empty file.
  if (access("/usr/bin/strace", X_OK) != 0) return;
  run_options traced;
  traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f",
                    "-o", dir / "trace", "-e", "trace=openat,write,fsync,fdatasync,close,rename,renameat,renameat2",
                    "-e", "signal=none"};
  r = run_mutecut(dir.path(), {"--list", "--cue=c.cue", "in.raw", "t"}, traced);
  ASSERT_EQ(r.status, 0) << r.err;
  // `steps` collects the calls that concern the sheet, in order; `sheet_fd` is the descriptor of
  // its temporary file and is empty while that file is not open.
  std::string steps, sheet_fd;
  std::istringstream lines(read_file(dir / "trace"));
  for (std::string line; std::getline(lines, line);) {
    // With -f strace may put a process number before each call, which is cut off so that the tests
    // below can match from the start of the line.
    line = line.substr(line.find_first_not_of("0123456789 "));
    if (line.find("\".c.cue.") != std::string::npos && line.rfind("openat(", 0) == 0) {
      // strace prints the result after the last "= ", which for openat is the new descriptor.
      sheet_fd = line.substr(line.rfind("= ") + 2);
      steps += "open ";
    } else if (!sheet_fd.empty() && line.rfind("write(" + sheet_fd + ",", 0) == 0) {
      // Several writes in a row count as one step, so the result does not depend on how the text
      // is divided; "write " is the six characters compared.
      if (steps.size() < 6 || steps.substr(steps.size() - 6) != "write ") steps += "write ";
    } else if (!sheet_fd.empty() && (line.rfind("fsync(" + sheet_fd + ")", 0) == 0 ||
                                     line.rfind("fdatasync(" + sheet_fd + ")", 0) == 0)) {
      steps += "sync ";
    } else if (!sheet_fd.empty() && line.rfind("close(" + sheet_fd + ")", 0) == 0) {
      steps += "close ";
      // The system may give the same number to another file, whose calls must not be taken for the
      // sheet's.
      sheet_fd.clear();
    } else if (line.rfind("rename", 0) == 0 && line.find("\"c.cue\"") != std::string::npos) {
      steps += "rename";
    }
  }
  EXPECT_EQ(steps, "open write sync close rename") << read_file(dir / "trace");
}

// The sheet is the same for both modes; cuebreakpoints is told where the gaps go and must then cut
// where the real run did. With a minimum gap of 4 the album has three tracks: append cuts at
// frames 150 and 314, where audio begins, and prepend at 110 and 238, where the gaps begin.
TEST(CueSheet, CuetoolsReadTheCutsOfEachGapMode) {
  if (!have("cuebreakpoints")) GTEST_SKIP() << "no cuetools";
  const std::string input = sample_album();
  for (const char* mode : {"append", "prepend"}) {
    model_rules rules;
    rules.min_gap = 4;
    rules.gaps = mode;
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    run_result r = run_mutecut(dir.path(),
                               {"--cue=in.cue", "--min-gap=4", std::string("--gaps=") + mode,
                                "in.raw", "t"});
    ASSERT_EQ(r.status, 0) << r.err;
    const expected_split e = expect_split(input, false, rules);
    // Confirms that the run's files match the model first, so that cuts taken from `e` stand for
    // the real run's.
    ASSERT_EQ(check_complete_run(dir.path(), run_request{}, e, r, {"in.cue", "in.raw"}), "");
    std::string points;
    ASSERT_EQ(run_shell("cuebreakpoints --" + std::string(mode) + "-gaps " + dir.path() +
                            "/in.cue",
                        &points),
              0);
    EXPECT_EQ(points, real_cuts(e)) << mode;
    // Two empty lists would also be equal, so the comparison alone does not show that a cut was
    // found.
    EXPECT_FALSE(points.empty());
  }
}

TEST(CueSheet, ShnsplitGivesTheTracksOfAppend) {
  if (!have("shnsplit")) GTEST_SKIP() << "no shntool";
  const std::string frames = sample_album();
  scratch_dir dir;
  // The header carries the true data length here, since shnsplit reads this file as well.
  write_file(dir / "in.wav", our_header(static_cast<std::uint32_t>(frames.size())) + frames);
  ASSERT_EQ(run_mutecut(dir.path(), {"--list", "--cue=in.cue", "in.wav", "t", "WAV"}).status, 0);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && mkdir shn && shnsplit -q -d shn -f in.cue in.wav"),
            0);
  run_result r = run_mutecut(dir.path(), {"--gaps=append", "in.wav", "t", "WAV"});
  ASSERT_EQ(r.status, 0) << r.err;
  // shnsplit puts the silence before track 01 in a file of its own.
  const files shn = list_dir(dir / "shn");
  ASSERT_EQ(shn, (files{"split-track00.wav", "split-track01.wav", "split-track02.wav",
                        "split-track03.wav", "split-track04.wav"}));
  // Drops the 44-byte header, so only the audio is compared and not how each tool fills in its
  // header.
  auto audio_of = [](const std::string& wav) { return wav.substr(44); };
  // Append mode keeps the 30 leading silent frames in t001.wav, so shnsplit's tracks 00 and 01 are
  // joined before comparing: 30 frames, then 80 of audio and the 40-frame gap.
  EXPECT_TRUE(audio_of(read_file(dir / "shn/split-track00.wav")) +
                  audio_of(read_file(dir / "shn/split-track01.wav")) ==
              audio_of(read_file(dir / "t001.wav")));
  for (int i = 2; i <= 4; ++i)
    EXPECT_TRUE(audio_of(read_file(dir / ("shn/split-track0" + std::to_string(i) + ".wav"))) ==
                audio_of(read_file(dir / output_name("t", true, i))))
        << "track " << i;
}

}  // namespace
}  // namespace test
