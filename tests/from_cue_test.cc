// End-to-end tests of cutting at a cue sheet's tracks: pregaps in each gap
// mode, hidden tracks, the sheet's refusals as the run meets them, shnsplit
// and cuebreakpoints reading the same sheet, big-endian images against
// their little-endian twins made by sox, and FLAC tags from the sheet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/model.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// The shell's own lookup decides, and its output is thrown away so that just the status counts.
// Tests that compare with an outside program call this first and skip when it is missing.
bool have(const char* tool) {
  return run_shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// Three tracks at 00:00:10 (frame 10), 00:02:00 (150, pregap from 125) and
// 00:03:00 (225, pregap from 210), of frames that show where they came from.
struct image {
  // The parts are in the order they lie on the disc, 10 + 115 + 25 + 60 + 15 + 40 = 265 frames, so
  // an expected file can be written as a sum of neighbouring parts. Changing a length in
  // make_image moves the boundaries that SHEET and the expected listings state as numbers.
  std::string before, one, gap2, two, gap3, three;
  std::string bytes() const { return before + one + gap2 + two + gap3 + three; }
};

// The second argument of audio differs from part to part, so a file cut at the wrong place doesn't
// match by chance. The caller picks what lies before track 1: silence there belongs to track 1,
// audio there becomes a hidden track.
image make_image(const std::string& before) {
  return {before, audio(115, 1), audio(25, 2), audio(60, 3), audio(15, 4), audio(40, 5)};
}

const char* const SHEET =
    "FILE \"album.bin\" BINARY\n"
    "  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
    "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\n    INDEX 01 00:02:00\n"
    "  TRACK 03 AUDIO\n    INDEX 00 00:02:60\n    INDEX 01 00:03:00\n";
// Where track 3's INDEX 00 time stands in SHEET.
const std::size_t SHEET_TRACK3_PREGAP = std::string(SHEET).find("00:02:60");

// The name lines of a run, and that `dir` holds exactly the files `names`
// with the bytes `outputs`, beside `others`. Empty when all is right.
std::string check_made_files(const scratch_dir& dir, const run_result& r, const files& names,
                             const std::vector<std::string>& outputs, const files& others) {
  // The name lines must come in the order of `names` and be the whole of standard output, so a run
  // that prints anything else there can't be checked with this function.
  std::string lines;
  for (const auto& name : names) lines += name + ":\n";
  if (r.out != lines) return "name lines:\n" + r.out;
  // `names` and `outputs` run in parallel, so `outputs` needs at least as many entries as `names`.
  // The first difference ends the check, and its text becomes the message of the failed
  // expectation.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (read_file(dir / names[i]) != outputs[i]) return names[i] + " holds other bytes";
  // The folder is compared as a whole, so a stray extra file fails too. That is why callers must
  // give the sheet and the input in `others`.
  files all = names;
  all.insert(all.end(), others.begin(), others.end());
  if (list_dir(dir.path()) != sorted(all)) return "other files in the folder";
  return "";
}

TEST(FromCue, PregapsAndHiddenTracksInEveryGapMode) {
  const image zeros = make_image(silence(10)), hidden = make_image(audio(10, 9));
  struct pregap_case {
    const char* mode;
    // A reference to one of the two images above, which must outlive the cases. Copying a case
    // into the vector keeps the same address, and the loop compares it with &hidden to label the
    // case.
    const image& in;
    files names;
    std::vector<std::string> outputs;
  };
  // Append leaves a pregap at the end of the track before it, prepend puts it at the start of its
  // own track, and drop writes it nowhere. Audio before track 1 becomes t.000 in all three modes,
  // drop included. Silence there makes no file: it stays at the head of t.001, or is left out when
  // gaps are dropped.
  const std::vector<pregap_case> cases = {
      {"append", zeros, {"t.001", "t.002", "t.003"},
       {zeros.before + zeros.one + zeros.gap2, zeros.two + zeros.gap3, zeros.three}},
      {"prepend", zeros, {"t.001", "t.002", "t.003"},
       {zeros.before + zeros.one, zeros.gap2 + zeros.two, zeros.gap3 + zeros.three}},
      {"drop", zeros, {"t.001", "t.002", "t.003"}, {zeros.one, zeros.two, zeros.three}},
      {"append", hidden, {"t.000", "t.001", "t.002", "t.003"},
       {hidden.before, hidden.one + hidden.gap2, hidden.two + hidden.gap3, hidden.three}},
      {"prepend", hidden, {"t.000", "t.001", "t.002", "t.003"},
       {hidden.before, hidden.one, hidden.gap2 + hidden.two, hidden.gap3 + hidden.three}},
      {"drop", hidden, {"t.000", "t.001", "t.002", "t.003"},
       {hidden.before, hidden.one, hidden.two, hidden.three}},
  };
  for (const auto& c : cases) {
    for (bool piped : {false, true}) {
      scratch_dir dir;
      write_file(dir / "album.cue", SHEET);
      run_options options;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = c.in.bytes();
      // The file is written for piped runs too, though they don't read it, so that the expected
      // content of the folder is the same for both kinds of input.
      write_file(dir / "album.raw", c.in.bytes());
      files args = {"--from-cue=album.cue", piped ? "-" : "album.raw", "t"};
      // For append no --gaps option is passed, so these cases also pin append as the default mode
      // when cutting at a sheet.
      if (c.mode != std::string("append")) args.insert(args.begin(), std::string("--gaps=") + c.mode);
      const run_result r = run_mutecut(dir.path(), args, options);
      const std::string what = std::string(c.mode) + (&c.in == &hidden ? ", hidden" : "") +
                               (piped ? ", piped" : "");
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(check_made_files(dir, r, c.names, c.outputs, {"album.cue", "album.raw"}), "") << what;
    }
  }
  // The hidden track's names in WAV mode, and in the listing.
  scratch_dir dir;
  write_file(dir / "album.cue", SHEET);
  write_file(dir / "album.raw", hidden.bytes());
  const run_result r = run_mutecut(dir.path(), {"--list", "--from-cue=album.cue", "album.raw", "t", "WAV"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each size is frames * 2352 plus a 44-byte header: t000.wav is 10 * 2352 + 44 = 23564. The
  // default mode is append, so t001.wav runs from frame 10 up to track 2 at 150, which is 140
  // frames, or one second and 65 frames.
  EXPECT_EQ(r.out, "file\tstart\tstart_frame\tframes\tlength\tbytes\n"
                   "t000.wav\t0:00:00\t0\t10\t0:00:10\t23564\n"
                   "t001.wav\t0:00:10\t10\t140\t0:01:65\t329324\n"
                   "t002.wav\t0:02:00\t150\t75\t0:01:00\t176444\n"
                   "t003.wav\t0:03:00\t225\t40\t0:00:40\t94124\n");
}

// Track 2 holds no frame once its pregap is dropped (track 3's pregap
// starts at its INDEX 01): a kind whose files always hold audio joins it
// to the file before it, from a file and from a pipe, in the run and in
// its listing.
TEST(FromCue, AnEmptyTrackJoinsTheFileBeforeWhereNoFileMayBeEmpty) {
  const image in = make_image(audio(10, 9));
  const std::string sheet = std::string(SHEET).replace(SHEET_TRACK3_PREGAP, 8, "00:02:00");
  for (bool piped : {false, true}) {
    for (bool listed : {false, true}) {
      scratch_dir dir;
      write_file(dir / "album.cue", sheet);
      write_file(dir / "album.raw", in.bytes());
      run_options options;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = in.bytes();
      files args = {"--flac", "--gaps=drop", "--from-cue=album.cue", piped ? "-" : "album.raw", "t"};
      if (listed) args.insert(args.begin(), "--list");
      const run_result r = run_mutecut(dir.path(), args, options);
      const std::string what = std::string(piped ? "piped" : "file") + (listed ? ", listed" : "");
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      if (listed)
        EXPECT_EQ(r.out, "file\tstart\tstart_frame\tframes\tlength\tbytes\n"
                         "t000.flac\t0:00:00\t0\t10\t0:00:10\t-\n"
                         "t001.flac\t0:00:10\t10\t115\t0:01:40\t-\n"
                         "t003.flac\t0:03:00\t225\t40\t0:00:40\t-\n")
            << what;
      else
        EXPECT_EQ(r.out, "t000.flac:\nt001.flac:\nt003.flac:\n") << what;
    }
  }
}

TEST(FromCue, AWaveSheetSkipsTheHeaderInEveryMode) {
  // Its positions count from the data chunk, so raw files hold the PCM
  // alone, cut where the same audio without a header is cut.
  const image in = make_image(silence(10));
  const std::string wave_sheet = std::string(SHEET).replace(17, 6, "WAVE");
  for (bool piped : {false, true}) {
    scratch_dir dir;
    write_file(dir / "s.cue", wave_sheet);
    // The header gives the real length of the audio after it. The same bytes are used for the file
    // and for the pipe, so both runs must give the same cuts.
    const std::string wave = our_header(static_cast<std::uint32_t>(in.bytes().size())) + in.bytes();
    write_file(dir / "album.wav", wave);
    run_options options;
    options.stdin_is_pipe = piped;
    options.stdin_bytes = wave;
    const run_result r =
        run_mutecut(dir.path(), {"--from-cue=s.cue", piped ? "-" : "album.wav", "t"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    // The notice about the header comes after the first name line, on standard output. This extra
    // line is why the test doesn't use check_made_files.
    EXPECT_EQ(r.out, "t.001:\nSkipping existing WAVE header...\nt.002:\nt.003:\n");
    EXPECT_TRUE(read_file(dir / "t.001") == in.before + in.one + in.gap2);
    EXPECT_TRUE(read_file(dir / "t.002") == in.two + in.gap3);
    EXPECT_TRUE(read_file(dir / "t.003") == in.three);
  }
}

// A line the reader does not know, garbage or a keyword of some other
// program, is passed over with a warning, and the tracks are cut as
// without it.
TEST(FromCue, AnUnknownKeywordIsPassedOverWithAWarning) {
  const image in = make_image(silence(10));
  std::string sheet = SHEET;
  sheet.insert(sheet.find("  TRACK 02"), "    FROBNICATE 12\n\x1b]0;x\x07\x0b" + std::string(200, 'z') + "\n");
  for (const files& mode : {files{}, files{"--list"}, files{"--flac"}}) {
    scratch_dir dir;
    write_file(dir / "album.raw", in.bytes());
    write_file(dir / "s.cue", sheet);
    files args = mode;
    args.insert(args.end(), {"--from-cue=s.cue", "album.raw", "t"});
    const run_result r = run_mutecut(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "cue sheet s.cue line 4: FROBNICATE passed over\n"
                     "cue sheet s.cue line 5: \\x1b]0;x\\x07\\x0b" + std::string(73, 'z') +
                         "... passed over\n");
    if (mode.empty()) {
      EXPECT_EQ(check_made_files(dir, r, {"t.001", "t.002", "t.003"},
                                 {in.before + in.one + in.gap2, in.two + in.gap3, in.three},
                                 {"album.raw", "s.cue"}),
                "");
    } else if (mode[0] == "--flac" && have("flac")) {
      EXPECT_TRUE(decode_flac(dir / "t002.flac") == in.two + in.gap3);
    }
  }
}

// Any FILE type is taken, and the file's content says what it is: a
// header wins over a type that says raw samples, with a note.
TEST(FromCue, TheContentDecidesNotTheFileType) {
  if (!have("flac")) GTEST_SKIP() << "no flac";
  const image in = make_image(silence(10));
  const std::string pcm = in.bytes();
  const std::vector<std::string> parts = {in.before + in.one + in.gap2, in.two + in.gap3, in.three};
  scratch_dir dir;
  write_file(dir / "album.raw", pcm);
  write_file(dir / "album.wav", our_header(static_cast<std::uint32_t>(pcm.size())) + pcm);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && flac -s --force-raw-format --endian=little "
                      "--sign=signed --channels=2 --bps=16 --sample-rate=44100 -o album.flac album.raw"),
            0);
  struct type_case {
    const char* type;
    std::string input;
    files mode;
    std::string err;
  };
  const auto note = [](const char* type, const char* input, const char* format) {
    return std::string("cue sheet s.cue line 1 says ") + type + ", but " + input + " is a " +
           format + " file: reading it as one\n";
  };
  const std::vector<type_case> cases = {
      {"FLAC", "album.flac", {"WAV"}, ""},
      {"flac", "album.flac", {}, ""},
      {"WV", "album.raw", {}, ""},
      {"AIFF", "album.wav", {}, ""},
      {"BINARY", "album.flac", {"WAV"}, note("BINARY", "album.flac", "FLAC")},
      {"BINARY", "album.wav", {"WAV"}, note("BINARY", "album.wav", "WAVE")},
      {"MOTOROLA", "album.wav", {"--flac"}, note("MOTOROLA", "album.wav", "WAVE")},
  };
  for (const auto& c : cases) {
    std::string sheet = SHEET;
    sheet.replace(17, 6, c.type);
    write_file(dir / "s.cue", sheet);
    sheet.replace(6, 9, c.input);
    write_file(dir / "n.cue", sheet);
    // With the input given, and found from the sheet's FILE line.
    for (bool named : {true, false}) {
      files args = {"--dir=out", named ? "--from-cue=s.cue" : "--from-cue=n.cue"};
      if (named) args.push_back(c.input);
      args.push_back("t");
      const bool flac = !c.mode.empty() && c.mode[0] == "--flac";
      if (flac) args.insert(args.begin(), "--flac");
      else args.insert(args.end(), c.mode.begin(), c.mode.end());
      const run_result r = run_mutecut(dir.path(), args);
      const std::string what = std::string(c.type) + " " + c.input + (named ? "" : ", from the sheet");
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      std::string err = c.err;
      if (!named && !err.empty()) err.replace(err.find("s.cue"), 5, "n.cue");
      EXPECT_EQ(r.err, err) << what;
      const bool wav = !c.mode.empty() && c.mode[0] == "WAV";
      for (int i = 1; i <= 3; ++i) {
        const std::string name = dir / ("out/" + (flac ? flac_name("t", i) : output_name("t", wav, i)));
        const std::string got = flac ? decode_flac(name) : read_file(name).substr(wav ? 44 : 0);
        EXPECT_TRUE(got == parts[i - 1]) << what << ": track " << i;
      }
      run_shell("rm -rf " + dir / "out");
    }
  }
  // Several FILE lines: each file's header wins over its raw type.
  write_file(dir / "p1.raw", pcm.substr(0, 150 * FRAME));
  write_file(dir / "p2.wav", our_header(static_cast<std::uint32_t>(pcm.size() - 150 * FRAME)) +
                                 pcm.substr(150 * FRAME));
  ASSERT_EQ(run_shell("cd " + dir.path() + " && flac -s --force-raw-format --endian=little "
                      "--sign=signed --channels=2 --bps=16 --sample-rate=44100 -o p1.flac p1.raw"),
            0);
  write_file(dir / "p.cue", "FILE \"p1.flac\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
                            "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\nFILE \"p2.wav\" MOTOROLA\n"
                            "    INDEX 01 00:00:00\n  TRACK 03 AUDIO\n    INDEX 00 00:00:60\n"
                            "    INDEX 01 00:01:00\n");
  const run_result r = run_mutecut(dir.path(), {"--dir=out", "--from-cue=p.cue", "t", "WAV"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "cue sheet p.cue line 1 says BINARY, but p1.flac is a FLAC file: reading it as one\n"
                   "cue sheet p.cue line 6 says MOTOROLA, but p2.wav is a WAVE file: reading it as one\n");
  for (int i = 1; i <= 3; ++i)
    EXPECT_TRUE(read_file(dir / ("out/" + output_name("t", true, i))).substr(44) == parts[i - 1]) << i;
}

// Standard input that is a regular file already read in part: the tracks
// are counted from where it stands, and one past its end is refused before
// any file, as for a named file.
TEST(FromCue, StandardInputFromAnOffsetIsRefusedBeforeAnyFile) {
  scratch_dir dir;
  write_file(dir / "s.cue", SHEET);
  // 50 frames are read away: 215 are left, and track 3 starts at 225.
  write_file(dir / "album.raw", make_image(silence(10)).bytes());
  std::string err;
  // Python moves the offset of descriptor 0 and then becomes the program under test with execv,
  // which keeps the open descriptor and its position. With `-c`, sys.argv[1] is the binary and the
  // rest are its arguments.
  const int status = run_shell(
      "cd " + dir.path() + " && python3 -c 'import os, sys; os.lseek(0, 50 * 2352, 0); "
      "os.execv(sys.argv[1], sys.argv[1:])' " MUTECUT_BINARY " --from-cue=s.cue - t "
      "< album.raw 2>&1", &err);
  EXPECT_EQ(status, 255);
  // Both output streams were joined by 2>&1, so this exact comparison also shows that no name line
  // was printed before the refusal.
  EXPECT_EQ(err, "cue sheet s.cue line 9: INDEX 01 00:03:00 is past the end of the input\n");
  EXPECT_EQ(list_dir(dir.path()), sorted({"album.raw", "s.cue"}));
}

TEST(FromCue, DataTracksAreLeftOut) {
  const image in = make_image(silence(10));
  const std::string data_first =
      "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nINDEX 00 00:01:50\nINDEX 01 00:02:00\n"
      "TRACK 03 AUDIO\nINDEX 00 00:02:60\nINDEX 01 00:03:00\n";
  const std::string two_audio =
      "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\n"
      "TRACK 02 AUDIO\nINDEX 00 00:01:50\nINDEX 01 00:02:00\n";
  struct data_case {
    const char* what;
    std::string sheet;
    const char* mode;
    files names;
    std::vector<std::string> outputs;
    std::string err;
  };
  const std::vector<data_case> cases = {
      {"a data track 1, gaps appended", data_first, "append", {"t.002", "t.003"},
       {in.gap2 + in.two + in.gap3, in.three},
       "leaving out data track 01 (MODE1/2352) of cue sheet s.cue\n"},
      {"a data track 1, gaps prepended", data_first, "prepend", {"t.002", "t.003"},
       {in.gap2 + in.two, in.gap3 + in.three},
       "leaving out data track 01 (MODE1/2352) of cue sheet s.cue\n"},
      {"a data track 1, gaps dropped", data_first, "drop", {"t.002", "t.003"}, {in.two, in.three},
       "leaving out data track 01 (MODE1/2352) of cue sheet s.cue\n"},
      {"a data track at the end of the image", two_audio + "TRACK 03 MODE2/2352\nINDEX 01 00:03:00\n",
       "append", {"t.001", "t.002"}, {in.before + in.one + in.gap2, in.two + in.gap3},
       "leaving out data track 03 (MODE2/2352) of cue sheet s.cue\n"},
      {"a data track after the image's end (CD-Extra)",
       two_audio + "TRACK 03 MODE2/2352\nINDEX 01 60:00:00\n", "append", {"t.001", "t.002"},
       {in.before + in.one + in.gap2, in.two + in.gap3 + in.three},
       "leaving out data track 03 (MODE2/2352) of cue sheet s.cue\n"},
  };
  for (const auto& c : cases) {
    for (bool piped : {false, true}) {
      scratch_dir dir;
      write_file(dir / "s.cue", c.sheet);
      write_file(dir / "album.raw", in.bytes());
      run_options options;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = in.bytes();
      const run_result r = run_mutecut(
          dir.path(), {std::string("--gaps=") + c.mode, "--from-cue=s.cue", piped ? "-" : "album.raw", "t"},
          options);
      const std::string what = std::string(c.what) + (piped ? ", piped" : "");
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_EQ(check_made_files(dir, r, c.names, c.outputs, {"album.raw", "s.cue"}), "") << what;
    }
  }
  // FLAC files count the audio tracks alone: a data track makes no file.
  if (!have("metaflac")) return;
  for (const data_case& c : {cases[0], cases[3], cases[4]}) {
    scratch_dir dir;
    write_file(dir / "s.cue", c.sheet);
    write_file(dir / "album.raw", in.bytes());
    const run_result r = run_mutecut(dir.path(), {"--flac", "--from-cue=s.cue", "album.raw", "t"});
    ASSERT_EQ(r.status, 0) << c.what << r.err;
    std::string tags, expected;
    for (const std::string& name : c.names) {
      const std::string file = name.substr(0, 1) + name.substr(2) + ".flac";  // t.002: t002.flac
      std::string read;
      run_shell("metaflac --show-tag=TRACKNUMBER --show-tag=TRACKTOTAL " + (dir / file), &read);
      tags += read;
      expected += "TRACKNUMBER=" + std::to_string(std::stoi(name.substr(2))) + "\nTRACKTOTAL=2\n";
    }
    EXPECT_EQ(tags, expected) << c.what;
  }
}

TEST(FromCue, RefusalsComeBeforeAnyFile) {
  const std::string input = make_image(silence(10)).bytes();
  struct refusal_case {
    const char* what;
    std::string sheet;  // written to s.cue unless empty
    files args;
    std::string err;
    std::string sheet_name = "s.cue";
    bool wave_input = false;  // album.raw holds the same audio behind a WAVE header
    bool hidden = false;      // the audio before track 1 is a hidden track, t.000
    std::string linked_as = "";  // a hard link of the sheet's, or empty
  };
  const std::string wave_sheet = std::string(SHEET).replace(17, 6, "WAVE");
  const std::vector<refusal_case> cases = {
      {"a sheet that cannot be read", "", {"--from-cue=gone.cue", "album.raw", "t"},
       "can't open cue sheet gone.cue\ngone.cue: No such file or directory\n"},
      {"a refused sheet", "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
       {"--from-cue=s.cue", "album.raw", "t"},
       "cue sheet s.cue line 2: track 01 is MODE1/2048, whose sectors are not 2,352 bytes\n"},
      {"an empty track number", "FILE \"a\" BINARY\n TRACK \"\" AUDIO\n INDEX 01 00:00:00\n",
       {"--from-cue=s.cue", "album.raw", "t"}, "cue sheet s.cue line 2: not understood:  TRACK \"\" AUDIO\n"},
      {"a second INDEX 01", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 01 00:01:00\n",
       {"--from-cue=s.cue", "album.raw", "t"}, "cue sheet s.cue line 4: a second INDEX 01 in track 01\n"},
      {"control bytes and a long line, escaped and cut",
       "FILE a.bin BINARY\nTRACK \x1b]0;x\x07\x0b" + std::string(200, 'z') + " AUDIO\n",
       {"--from-cue=s.cue", "album.raw", "t"},
       "cue sheet s.cue line 2: not understood: TRACK \\x1b]0;x\\x07\\x0b" + std::string(67, 'z') + "...\n"},
      {"a sheet larger than 1 MiB", "REM " + std::string(1 << 20, 'x') + "\n",
       {"--from-cue=s.cue", "album.raw", "t"}, "cue sheet s.cue is larger than 1 MiB\n"},
      {"the sheet is an output of the run", SHEET, {"--from-cue=t.002", "album.raw", "t"},
       "won't cut at the cue sheet t.002: it is the input or an output\n", "t.002"},
      {"the sheet is the input", SHEET, {"--from-cue=album.raw", "album.raw", "t"},
       "won't cut at the cue sheet album.raw: it is the input or an output\n", "album.raw"},
      {"the sheet is the hidden track's file", SHEET, {"--from-cue=t.000", "album.raw", "t"},
       "won't cut at the cue sheet t.000: it is the input or an output\n", "t.000", false, true},
      {"the sheet a hard link of the hidden track's file", SHEET,
       {"--from-cue=s.cue", "--dir=.", "album.raw", "t"},
       "won't cut at the cue sheet s.cue: it is the input or an output\n", "s.cue", false, true,
       "t.000"},
      {"the written sheet at the hidden track's name", SHEET,
       {"--from-cue=s.cue", "--cue=t.000", "album.raw", "t"},
       "won't write the cue sheet over t.000\n", "s.cue", false, true},
      {"a WAVE sheet on an input without a WAVE header", wave_sheet,
       {"--from-cue=s.cue", "album.raw", "t"},
       "cue sheet s.cue says WAVE, but album.raw has no WAVE header\n"},
      {"big-endian samples in a WAVE input", wave_sheet,
       {"--byte-order=big", "--from-cue=s.cue", "album.raw", "t", "WAV"},
       "a WAVE file holds little-endian samples: album.raw\n", "s.cue", true},
      {"a track past the end of the input",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n",
       {"--from-cue=s.cue", "album.raw", "t"},
       "cue sheet s.cue line 5: INDEX 01 10:00:00 is past the end of the input\n"},
      // The input holds 265 frames: a track at frame 265 would hold none.
      {"a track that starts where the input ends",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:03:40\n",
       {"--from-cue=s.cue", "album.raw", "t"},
       "cue sheet s.cue line 5: INDEX 01 00:03:40 is past the end of the input\n"},
      {"a track that starts where the input ends, its pregap dropped",
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:03:00\n"
       "INDEX 01 00:03:40\n",
       {"--gaps=drop", "--from-cue=s.cue", "album.raw", "t"},
       "cue sheet s.cue line 6: INDEX 01 00:03:40 is past the end of the input\n"},
      {"--min-gap", SHEET, {"--from-cue=s.cue", "--min-gap=2", "album.raw", "t"},
       "--min-gap can't go with --from-cue (see mutecut --help)\n"},
      {"--threshold", SHEET, {"--threshold=2", "--from-cue=s.cue", "album.raw", "t"},
       "--threshold can't go with --from-cue (see mutecut --help)\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string audio_in = c.hidden ? make_image(audio(10, 9)).bytes() : input;
    write_file(dir / "album.raw", c.wave_input ? our_header(static_cast<std::uint32_t>(audio_in.size())) + audio_in : audio_in);
    if (!c.sheet.empty() && c.sheet_name != "album.raw") write_file(dir / c.sheet_name, c.sheet);
    const bool linked = !c.linked_as.empty();
    if (linked) {
      ASSERT_EQ(link((dir / c.sheet_name).c_str(), (dir / c.linked_as).c_str()), 0);
    }
    for (bool dry_run : {false, true}) {
      files args = c.args;
      if (dry_run) args.insert(args.begin(), "--list");
      const run_result r = run_mutecut(dir.path(), args);
      EXPECT_EQ(r.status, 255) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, c.err) << c.what;
      EXPECT_EQ(list_dir(dir.path()).size(),
                (c.sheet.empty() || c.sheet_name == "album.raw" ? 1u : 2u) + linked) << c.what;
      if (!c.sheet.empty() && c.sheet_name != "album.raw") {
        EXPECT_EQ(read_file(dir / c.sheet_name), c.sheet) << c.what;
      }
    }
  }
  // A pipe's length is known only at its end: the files before stay, and
  // the run fails on the same line as a regular file would.
  const std::string hidden = make_image(audio(10, 9)).bytes(), zeros = silence(5);
  struct pipe_case {
    const char* what;
    const std::string& in;
    std::string sheet;
    files options;
    std::string first;  // what the first file holds when it was complete before the end
    std::string err;
    // The first file was complete before the pipe ended: a FLAC file is
    // made of it (a FLAC file is made only once complete).
    bool completed = false;
  };
  const std::vector<pipe_case> piped_cases = {
      {"a track past the end", input,
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n",
       {}, "", "cue sheet s.cue line 5: INDEX 01 10:00:00 is past the end of the input\n"},
      {"a track that starts where the pipe ends", input,
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:03:40\n",
       {}, input, "cue sheet s.cue line 5: INDEX 01 00:03:40 is past the end of the input\n"},
      {"a track that starts where the pipe ends, its pregap dropped", input,
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:03:00\n"
       "INDEX 01 00:03:40\n",
       {"--gaps=drop"}, input.substr(0, 225 * FRAME),
       "cue sheet s.cue line 6: INDEX 01 00:03:40 is past the end of the input\n"},
      {"a pipe of zeros that ends where track 1 starts", zeros,
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\n", {}, "",
       "cue sheet s.cue line 3: INDEX 01 00:00:05 is past the end of the input\n"},
      // The files are numbered from 0, the sheet's tracks from 1.
      {"after a hidden track", hidden,
       "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\nTRACK 02 AUDIO\nINDEX 01 10:00:00\n"
       "TRACK 03 AUDIO\nINDEX 01 11:00:00\n",
       {}, hidden.substr(0, 10 * FRAME),
       "cue sheet s.cue line 5: INDEX 01 10:00:00 is past the end of the input\n", true},
  };
  // FLAC by pieces completes a file while the next one's frames come: the
  // failure still leaves the file before it whole, and named.
  const std::vector<files> modes = {{}, {"--list"}, {"--flac", "--jobs=4"}};
  for (const auto& c : piped_cases) {
    for (const files& mode : modes) {
      scratch_dir dir;
      write_file(dir / "s.cue", c.sheet);
      run_options piped;
      piped.stdin_is_pipe = true;
      piped.stdin_bytes = c.in;
      files args = c.options;
      args.insert(args.end(), mode.begin(), mode.end());
      args.insert(args.end(), {"--from-cue=s.cue", "-", "t"});
      const run_result r = run_mutecut(dir.path(), args, piped);
      const bool flac = mode.size() == 2, dry_run = mode.size() == 1;
      const std::string what = std::string(c.what) + (mode.empty() ? "" : ", " + mode[0]);
      EXPECT_EQ(r.status, 255) << what;
      EXPECT_EQ(r.err, c.err) << what;
      const std::string first = &c.in == &hidden ? "t.000" : "t.001";
      const std::string first_flac = &c.in == &hidden ? "t000.flac" : "t001.flac";
      if (flac) {
        EXPECT_EQ(r.out, c.completed ? first_flac + ":\n" : "") << what;
        EXPECT_EQ(list_dir(dir.path()).size(), c.completed ? 2u : 1u) << what;
        if (c.completed) {
          EXPECT_TRUE(decode_flac(dir / first_flac) == c.first) << what;
        }
      } else if (!dry_run && !c.first.empty()) {
        EXPECT_TRUE(read_file(dir / first) == c.first) << what;
      }
    }
  }
}

// --files-cue: a sheet of the files made, read back with --from-cue and
// no input, cuts the files it names into the same files again, in every
// gap mode, with a hidden track and with data tracks, whose frames no file
// holds.
TEST(FromCue, ASheetOfTheFilesMadeCutsThemAsTheRunDid) {
  const image zeros = make_image(silence(10)), hidden = make_image(audio(10, 9));
  const std::string data_sheet =
      "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:00:30\n"
      "INDEX 01 00:00:40\nTRACK 03 MODE2/2352\nINDEX 01 00:02:00\nTRACK 04 AUDIO\n"
      "INDEX 00 00:02:50\nINDEX 01 00:02:60\nTRACK 05 MODE1/2352\nINDEX 01 00:03:20\n";
  struct round_case {
    const char* what;
    const image& in;
    std::string sheet;
  };
  const std::vector<round_case> cases = {
      {"zeros before track 1", zeros, "REM DATE 1999\nPERFORMER \"The Band\"\n" + std::string(SHEET)},
      {"a hidden track", hidden, SHEET},
      {"data tracks", zeros, data_sheet},
  };
  std::vector<files> forms = {{}, {"WAV"}};
  if (have("flac")) forms.push_back({"--flac"});
  for (const auto& c : cases) {
    for (const char* mode : {"append", "prepend", "drop"}) {
      for (const files& form : forms) {
        scratch_dir dir;
        write_file(dir / "album.raw", c.in.bytes());
        write_file(dir / "album.cue", c.sheet);
        files first = {"--gaps=" + std::string(mode), "--from-cue=album.cue", "--files-cue=one/made.cue",
                       "--dir=one", "album.raw", "t"};
        files again = {"--gaps=" + std::string(mode), "--from-cue=one/made.cue", "--dir=two", "t"};
        for (files* args : {&first, &again})
          args->insert(form.empty() || form[0] == "WAV" ? args->end() : args->begin(), form.begin(), form.end());
        const std::string what = std::string(c.what) + ", " + mode + (form.empty() ? "" : ", " + form[0]);
        const run_result made = run_mutecut(dir.path(), first);
        ASSERT_EQ(made.status, 0) << what << ": " << made.err;
        const run_result cut = run_mutecut(dir.path(), again);
        ASSERT_EQ(cut.status, 0) << what << ": " << cut.err << read_file(dir / "one/made.cue");
        files names = list_dir(dir / "one");
        names.erase(std::find(names.begin(), names.end(), "made.cue"));
        ASSERT_EQ(list_dir(dir / "two"), names) << what << "\n" << read_file(dir / "one/made.cue");
        for (const std::string& name : names)
          EXPECT_TRUE(read_file(dir / ("one/" + name)) == read_file(dir / ("two/" + name)))
              << what << ": " << name << "\n" << read_file(dir / "one/made.cue");
      }
    }
  }
  // A silence run's files, with added silence at the end of each.
  for (const char* mode : {"append", "prepend", "drop"}) {
    scratch_dir dir;
    write_file(dir / "in.raw", silence(3) + audio(50, 1) + silence(5) + audio(40, 2) + silence(2) +
                                   audio(30, 3));
    ASSERT_EQ(run_mutecut(dir.path(), {"--gaps=" + std::string(mode), "--files-cue=one/made.cue",
                                       "--dir=one", "in.raw", "t", "WAV", "3"}).status,
              0);
    const run_result cut = run_mutecut(dir.path(), {"--gaps=" + std::string(mode),
                                                    "--from-cue=one/made.cue", "--dir=two", "t", "WAV"});
    ASSERT_EQ(cut.status, 0) << mode << ": " << cut.err;
    ASSERT_EQ(list_dir(dir / "two"), (files{"t001.wav", "t002.wav", "t003.wav"})) << mode;
    for (const std::string& name : list_dir(dir / "two"))
      EXPECT_TRUE(read_file(dir / ("one/" + name)) == read_file(dir / ("two/" + name)))
          << mode << ": " << name << "\n" << read_file(dir / "one/made.cue");
  }
  // What the sheet says, for one of them: each file named from the sheet's
  // folder, a pregap at the end of the file before in append mode.
  scratch_dir dir;
  write_file(dir / "album.raw", hidden.bytes());
  write_file(dir / "album.cue", "TITLE \"The Album\"\n" + std::string(SHEET));
  ASSERT_EQ(run_mutecut(dir.path(), {"--from-cue=album.cue", "--files-cue=made.cue", "--dir=out",
                                     "album.raw", "t", "WAV"}).status,
            0);
  EXPECT_EQ(read_file(dir / "made.cue"),
            "TITLE \"The Album\"\nFILE \"out/t000.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
            "FILE \"out/t001.wav\" WAVE\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
            "    INDEX 00 00:01:40\nFILE \"out/t002.wav\" WAVE\n    INDEX 01 00:00:00\n"
            "  TRACK 03 AUDIO\n    INDEX 00 00:00:60\nFILE \"out/t003.wav\" WAVE\n"
            "    INDEX 01 00:00:00\n");
  // It is written over none of the files the run reads or writes, and
  // refused before any file.
  write_file(dir / "s.cue", SHEET);
  // A JPEG's start and end, and a frame header: 7 x 5, three components.
  write_file(dir / "cover.jpg", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x05\x00\x07\x03"
                                            "\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 23));
  const std::vector<std::pair<files, std::string>> refused = {
      {{"--files-cue=album.raw"}, "won't write the cue sheet over album.raw\n"},
      {{"--files-cue=s.cue"}, "won't write the cue sheet over s.cue\n"},
      {{"--files-cue=t.002"}, "won't write the cue sheet over t.002\n"},
      {{"--files-cue=t.000"}, "won't write the cue sheet over t.000\n"},  // the hidden track's
      {{"--files-cue=fifo.cue"},
       "can't write the cue sheet fifo.cue\nfifo.cue: not a regular file, which a sheet never "
       "replaces\n"},
      {{"--cue=fifo.cue"},
       "can't write the cue sheet fifo.cue\nfifo.cue: not a regular file, which a sheet never "
       "replaces\n"},
      {{"--files-cue=link.cue"},
       "can't write the cue sheet link.cue\nlink.cue: not a regular file, which a sheet never "
       "replaces\n"},
      {{"--cue=c.cue", "--files-cue=./c.cue"}, "won't write the cue sheet over ./c.cue\n"},
      {{"--flac", "--picture=auto", "--files-cue=cover.jpg"}, "won't write the cue sheet over cover.jpg\n"},
      {{"--files-cue=gone/x.cue"}, "can't write the cue sheet gone/x.cue\ngone: No such file or directory\n"},
      {{"--files-cue=out"}, "can't write the cue sheet out\nout: Is a directory\n"},
      {{"--list", "--files-cue=x.cue"}, "--files-cue can't go with --list (see mutecut --help)\n"},
      {{"--template", "--files-cue=x.cue"}, "can't name The \"Best\".raw in a cue sheet\n"},
  };
  // A FIFO and a link stand at names the sheets would take: neither is
  // replaced, nor followed.
  ASSERT_EQ(run_shell("cd " + dir.path() + " && mkfifo fifo.cue && ln -s gone.cue link.cue"), 0);
  ASSERT_EQ(run_shell("mkdir " + (dir / "E")), 0);
  const files before = list_dir(dir.path());
  for (const auto& [options, message] : refused) {
    files args = options;
    args.insert(args.end(), {"--from-cue=s.cue", "album.raw"});
    args.push_back(options[0] == "--template" ? "The \"Best\"" : "t");
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << message;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(list_dir(dir.path()), before) << message;
  }
  // A track in a template's folder that is there already.
  const run_result over_track = run_mutecut(
      dir.path(), {"--template", "--files-cue=E/01.raw", "--from-cue=s.cue", "album.raw", "E/%n"});
  EXPECT_EQ(over_track.status, 255);
  EXPECT_EQ(over_track.err, "won't write the cue sheet over E/01.raw\n");
  EXPECT_EQ(list_dir(dir / "E"), files{});
}

// --cue while cutting at a sheet writes that sheet's tracks again: an
// INDEX 00 only where the track has a pregap.
TEST(FromCue, ASheetWrittenWhileCuttingAtOneKeepsItsIndexes) {
  // The FILE line names the input of this run, album.raw, and not the album.bin of the sheet that
  // was read. In the second case INDEX 00 equals INDEX 01 in tracks 1 and 3: a pregap of no
  // frames, so that INDEX 00 isn't written again.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {SHEET,
       "FILE \"album.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\n    INDEX 01 00:02:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:02:60\n    INDEX 01 00:03:00\n"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:00:00\n"
       "TRACK 02 AUDIO\nINDEX 01 00:01:00\nTRACK 03 AUDIO\nINDEX 00 00:02:00\nINDEX 01 00:02:00\n",
       "FILE \"album.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 01 00:01:00\n  TRACK 03 AUDIO\n    INDEX 01 00:02:00\n"},
  };
  for (const auto& [sheet, written] : cases) {
    // The sheet is written by a --list run as well. Each run gets a fresh folder, so the out.cue
    // read below can't be left over from the run before.
    for (bool dry_run : {true, false}) {
      scratch_dir dir;
      write_file(dir / "album.raw", make_image(silence(10)).bytes());
      write_file(dir / "album.cue", sheet);
      files args = {"--from-cue=album.cue", "--cue=out.cue", "album.raw", "t"};
      if (dry_run) args.insert(args.begin(), "--list");
      const run_result r = run_mutecut(dir.path(), args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(dir / "out.cue"), written) << sheet;
    }
  }
}

TEST(FromCue, ShnsplitAndCuebreakpointsReadTheSameSheet) {
  if (!have("shnsplit") || !have("cuebreakpoints")) GTEST_SKIP() << "no shntool or cuetools";
  const image hidden = make_image(audio(10, 9));
  scratch_dir dir;
  const std::string frames = hidden.bytes();
  write_file(dir / "album.wav", our_header(static_cast<std::uint32_t>(frames.size())) + frames);
  std::string sheet = SHEET;
  // The 18 characters replaced are the quoted name, a space and BINARY: 11 + 1 + 6.
  sheet.replace(sheet.find("\"album.bin\" BINARY"), 18, "\"album.wav\" WAVE");
  write_file(dir / "album.cue", sheet);
  // The other program's files go to a folder of their own, so that its names and the ones made
  // below stay apart.
  ASSERT_EQ(run_shell("cd " + dir.path() + " && mkdir shn && shnsplit -q -d shn -f album.cue album.wav"),
            0);
  run_result r = run_mutecut(dir.path(), {"--from-cue=album.cue", "--gaps=append", "album.wav", "t", "WAV"});
  ASSERT_EQ(r.status, 0) << r.err;
  const files shn = list_dir(dir / "shn");
  // Four files are expected, numbered from 00, so that the loop below can pair track i with
  // t00i.wav. The first 44 bytes of each are cut off before comparing: just the audio has to
  // agree, not the headers.
  ASSERT_EQ(shn, (files{"split-track00.wav", "split-track01.wav", "split-track02.wav",
                        "split-track03.wav"}));
  // shnsplit's track 00 holds track 1's pregap: the hidden track.
  for (int i = 0; i <= 3; ++i)
    EXPECT_TRUE(read_file(dir / ("shn/split-track0" + std::to_string(i) + ".wav")).substr(44) ==
                read_file(dir / ("t00" + std::to_string(i) + ".wav")).substr(44))
        << "track " << i;
  // cuebreakpoints' points are where the listing starts files 2 and 3, on
  // a sheet whose track 1 starts the image (cuebreakpoints knows no hidden
  // track: it would cut before track 1 in prepend mode).
  std::string from_zero = sheet;
  // Track 1 now starts at frame 0 with the same audio, so nothing is left before it to become a
  // hidden track. Both strings are 17 characters long.
  from_zero.replace(from_zero.find("INDEX 01 00:00:10"), 17, "INDEX 01 00:00:00");
  write_file(dir / "album.cue", from_zero);
  for (const char* mode : {"append", "prepend"}) {
    std::string points, listing;
    ASSERT_EQ(run_shell("cuebreakpoints --" + std::string(mode) + "-gaps " + dir.path() + "/album.cue",
                        &points),
              0);
    r = run_mutecut(dir.path(), {"--list", "--from-cue=album.cue", std::string("--gaps=") + mode,
                                 "album.wav", "t", "WAV"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string starts;
    std::size_t line = 0;
    // Takes the listing row by row. The second column is the start, as in 0:01:50, and
    // cuebreakpoints writes the same point as 0:01.50, so the last colon becomes a dot. The first
    // file is skipped because a break point lies between two files. For append the result is
    // 0:02.00 and 0:03.00, for prepend 0:01.50 and 0:02.60.
    for (std::size_t at = 0, next; (next = r.out.find('\n', at)) != std::string::npos; at = next + 1) {
      const std::string row = r.out.substr(at, next - at);
      if (line++ < 2) continue;  // the header and the first file
      std::string start = row.substr(row.find('\t') + 1);
      start = start.substr(0, start.find('\t'));
      start[start.rfind(':')] = '.';
      starts += start + "\n";
    }
    EXPECT_EQ(points, starts) << mode;
  }
}

TEST(FromCue, BigEndianImagesGiveTheFilesOfTheirLittleEndianTwins) {
  if (!have("sox")) GTEST_SKIP() << "no sox";
  scratch_dir dir;
  // Dither of +-2 in the gaps: the threshold must read big-endian samples.
  std::string little = audio(30, 1);
  // Each of the three gap frames starts with the samples 2 and -2, and the rest is zero. In the
  // swapped image the bytes are 00 02 FF FE; read low byte first they would be 512 and -257, far
  // over the threshold of 2, and no gap would be found.
  for (int i = 0; i < 3; ++i) little += std::string("\x02\x00\xfe\xff", 4) + std::string(FRAME - 4, '\0');
  little += audio(20, 2);
  write_file(dir / "le.raw", little);
  // Raw audio has no header to tell its byte order, so sox is told both: -L for the input and -B
  // for the output.
  ASSERT_EQ(run_shell("cd " + dir.path() + " && sox -t raw -r 44100 -e signed -b 16 -c 2 -L le.raw "
                      "-t raw -B be.raw"),
            0);
  // Makes sure that the bytes really were swapped. With two equal images the comparisons below
  // would prove nothing.
  ASSERT_NE(read_file(dir / "be.raw"), little);
  for (const files& controls : {files{"--threshold=2"}, files{"--threshold=2", "--gaps=append"}}) {
    files le = controls, be = controls;
    // Both runs use the same controls and differ in input, byte order and folder, so any
    // difference between their WAV files comes from the byte order. The WAV files must be equal
    // because WAV holds little-endian samples whatever the input was.
    le.insert(le.end(), {"--dir=le", "le.raw", "t", "WAV"});
    be.insert(be.end(), {"--byte-order=big", "--cue=be.cue", "--dir=be", "be.raw", "t", "WAV"});
    ASSERT_EQ(run_mutecut(dir.path(), le).status, 0);
    ASSERT_EQ(run_mutecut(dir.path(), be).status, 0);
    ASSERT_EQ(list_dir(dir / "be"), (files{"t001.wav", "t002.wav"}));
    for (const char* name : {"t001.wav", "t002.wav"})
      EXPECT_TRUE(read_file(dir / ("be/" + std::string(name))) ==
                  read_file(dir / ("le/" + std::string(name))))
          << name;
    // The sheet says MOTOROLA, and cutting by it reads big-endian again.
    EXPECT_EQ(read_file(dir / "be.cue").substr(0, 24), "FILE \"be.raw\" MOTOROLA\n ");
    // No --byte-order is given here: the sheet alone has to tell the run that the samples are
    // big-endian.
    ASSERT_EQ(run_mutecut(dir.path(), {"--from-cue=be.cue", "--gaps=append", "--dir=bc", "be.raw",
                                       "t", "WAV"}).status,
              0);
    // This comparison counts in the pass with --gaps=append, which has two controls and the same
    // gap mode as the run above. In the other pass, with one control, the second half makes the
    // expectation hold whatever the files contain.
    EXPECT_TRUE(read_file(dir / "bc/t002.wav") == read_file(dir / "le/t002.wav") ||
                controls.size() == 1);
  }
  // Raw output keeps the input's bytes exactly.
  ASSERT_EQ(run_mutecut(dir.path(), {"--byte-order=big", "--gaps=append", "--threshold=2",
                                     "--dir=raw", "be.raw", "t"}).status,
            0);
  const std::string big = read_file(dir / "be.raw");
  // With gaps appended no frame is left out, so the two files joined must be the input again,
  // still big-endian.
  EXPECT_TRUE(read_file(dir / "raw/t.001") + read_file(dir / "raw/t.002") == big);
  // The gap's frames are quiet when read big-endian, also where the audio
  // goes to the file as it lies (raw output, gaps dropped).
  ASSERT_EQ(run_mutecut(dir.path(), {"--byte-order=big", "--threshold=2", "--dir=rawdrop", "be.raw",
                                     "t"}).status,
            0);
  EXPECT_EQ(list_dir(dir / "rawdrop"), (files{"t.001", "t.002"}));
  // The first sound is frames 0 to 29 and the gap is frames 30 to 32, so t.001 ends at 30 and
  // t.002 starts at 33. Both are unswapped pieces of the input.
  EXPECT_TRUE(read_file(dir / "rawdrop/t.001") == big.substr(0, 30 * FRAME));
  EXPECT_TRUE(read_file(dir / "rawdrop/t.002") == big.substr(33 * FRAME));
  // --byte-order=little given outright wins over the sheet's MOTOROLA:
  // the little-endian twin cut at be.cue gives back its own bytes.
  ASSERT_EQ(run_mutecut(dir.path(), {"--from-cue=be.cue", "--byte-order=little", "--dir=bl", "le.raw",
                                     "t", "WAV"}).status,
            0);
  std::string kept;
  // Drops the 44-byte header of each WAV file and joins the audio in the order of the listing. Had
  // the samples been swapped as the sheet says, the result would not equal the input.
  for (const std::string& name : list_dir(dir / "bl")) kept += read_file(dir / ("bl/" + name)).substr(44);
  EXPECT_TRUE(kept == little);
  // FLAC from a file, the encoders reading by position, swap the samples
  // as WAV mode does.
  if (!have("flac")) return;
  ASSERT_EQ(run_mutecut(dir.path(), {"--byte-order=big", "--threshold=2", "--gaps=append", "--flac",
                                     "--dir=flac", "be.raw", "t"}).status,
            0);
  // The two files cover all 53 frames because the gap is appended to the first. Decoding gives
  // little-endian samples, so the result is compared with `little` and not with the big-endian
  // image that was read.
  EXPECT_TRUE(decode_flac(dir / "flac/t001.flac") + decode_flac(dir / "flac/t002.flac") == little);
}

TEST(FromCue, FlacFilesAreTaggedFromTheSheet) {
  if (!have("metaflac")) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  write_file(dir / "album.raw", make_image(silence(10)).bytes());
  // Windows-1252, as many rippers write it.
  write_file(dir / "album.cue",
             "REM GENRE Chanson\r\nREM DATE 1964\r\nPERFORMER \"\xC9" "dith\"\r\nTITLE \"Caf\xE9\"\r\n"
             "FILE \"album.raw\" BINARY\r\n  TRACK 01 AUDIO\r\n    TITLE \"Un\"\r\n"
             "    ISRC FRZ026400010\r\n    INDEX 01 00:00:10\r\n  TRACK 02 AUDIO\r\n"
             "    TITLE \"Deux\"\r\n    PERFORMER \"Autre\"\r\n    INDEX 01 00:02:00\r\n"
             "  TRACK 03 AUDIO\r\n    INDEX 01 00:03:00\r\n");
  // The same files are made from a named file and from a pipe, and their tags must not differ.
  // With "-" the name of the input can't supply a tag, so the sheet has to.
  for (const char* input : {"album.raw", "-"}) {
    run_options options;
    options.stdin_is_pipe = input == std::string("-");
    options.stdin_bytes = read_file(dir / "album.raw");
    const run_result r = run_mutecut(dir.path(), {"--flac", "--from-cue=album.cue", input, "t"}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string tags;
    // Puts the file name before each tag line, so that one comparison covers the tags of all three
    // files, their order, and which file each belongs to.
    run_shell("cd " + dir.path() + " && for f in t001.flac t002.flac t003.flac; do "
              "metaflac --export-tags-to=- $f | sed \"s/^/$f:/\"; done",
              &tags);
    // Tags are UTF-8: the byte C9 of the sheet becomes C3 89, and E9 becomes C3 A9. No carriage
    // return of the sheet's line ends may stay in a value. ARTIST is the track's performer, or the
    // disc's where the track has none, while ALBUMARTIST stays the disc's. Track 3 has no title,
    // so it gets no TITLE tag at all. The literals are split before "dith" because d is a hex
    // digit and would be read as part of the escape.
    EXPECT_EQ(tags,
              "t001.flac:TRACKNUMBER=1\nt001.flac:TRACKTOTAL=3\nt001.flac:TITLE=Un\n"
              "t001.flac:ARTIST=\xC3\x89" "dith\nt001.flac:ALBUM=Caf\xC3\xA9\n"
              "t001.flac:ALBUMARTIST=\xC3\x89" "dith\nt001.flac:DATE=1964\nt001.flac:GENRE=Chanson\n"
              "t001.flac:ISRC=FRZ026400010\n"
              "t002.flac:TRACKNUMBER=2\nt002.flac:TRACKTOTAL=3\nt002.flac:TITLE=Deux\n"
              "t002.flac:ARTIST=Autre\nt002.flac:ALBUM=Caf\xC3\xA9\n"
              "t002.flac:ALBUMARTIST=\xC3\x89" "dith\nt002.flac:DATE=1964\nt002.flac:GENRE=Chanson\n"
              "t003.flac:TRACKNUMBER=3\nt003.flac:TRACKTOTAL=3\nt003.flac:ARTIST=\xC3\x89" "dith\n"
              "t003.flac:ALBUM=Caf\xC3\xA9\nt003.flac:ALBUMARTIST=\xC3\x89" "dith\n"
              "t003.flac:DATE=1964\nt003.flac:GENRE=Chanson\n")
        << input;
  }
}

// A hidden track is the disc's: its ARTIST, ALBUM and every disc-wide
// tag, and a title of its own.
TEST(FromCue, AHiddenTrackIsTaggedAsTheDiscIs) {
  if (!have("metaflac")) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  write_file(dir / "album.raw", make_image(audio(10, 9)).bytes());
  std::string sheet = "REM GENRE Rock\nREM DATE 1999\nREM DISCNUMBER 2\nPERFORMER \"The Band\"\n"
                      "TITLE \"The Album\"\nCOMPOSER \"Disc Composer\"\n";
  write_file(dir / "album.cue", sheet + SHEET);
  const run_result r = run_mutecut(dir.path(), {"--flac", "--from-cue=album.cue", "album.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string read;
  run_shell("metaflac --export-tags-to=- " + (dir / "t000.flac"), &read);
  EXPECT_EQ(read, "TRACKNUMBER=0\nTRACKTOTAL=3\nTITLE=Hidden track\nARTIST=The Band\n"
                  "ALBUM=The Album\nALBUMARTIST=The Band\nDATE=1999\nGENRE=Rock\n"
                  "COMPOSER=Disc Composer\nDISCNUMBER=2\n");
}

// Every field the sheet gives, as metaflac reads it back: the track's own
// fields before the disc's, Picard's names, unknown REM keys left out.
TEST(FromCue, EveryTagTheSheetGivesIsKept) {
  if (!have("metaflac")) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  write_file(dir / "album.raw", make_image(silence(10)).bytes());
  write_file(dir / "album.cue",
             "REM GENRE Rock\nREM DATE 1999\nREM DISCID 860B640B\n"
             "REM COMMENT \"ExactAudioCopy v1.6\"\nREM DISCNUMBER 2\nREM TOTALDISCS 3\n"
             "REM REPLAYGAIN_ALBUM_GAIN -7.10 dB\nREM REPLAYGAIN_ALBUM_PEAK 0.988\n"
             "REM LABEL \"Some Label\"\nREM NOTAFIELD x\nCATALOG 0724384960650\n"
             "PERFORMER \"The Band\"\nSONGWRITER \"Disc Writer\"\nTITLE \"The Album\"\n"
             "FILE \"album.bin\" BINARY\n"
             "  TRACK 01 AUDIO\n    TITLE \"The \"Best\" Song\"\n    SONGWRITER \"Own Writer\"\n"
             "    FLAGS DCP PRE\n    REM REPLAYGAIN_TRACK_GAIN -6.50 dB\n    INDEX 01 00:00:10\n"
             "  TRACK 02 AUDIO\n    REM COMMENT \"Live\"\n    INDEX 00 00:01:50\n"
             "    INDEX 01 00:02:00\n"
             "  TRACK 03 AUDIO\n    INDEX 00 00:02:60\n    INDEX 01 00:03:00\n");
  const run_result r = run_mutecut(dir.path(), {"--flac", "--from-cue=album.cue", "album.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "track 01 of cue sheet album.cue is pre-emphasised: its audio is written as it is\n");
  const std::string disc =
      "ALBUM=The Album\nALBUMARTIST=The Band\nDATE=1999\nGENRE=Rock\n";
  const std::string disc_more =
      "DISCNUMBER=2\nDISCTOTAL=3\nREPLAYGAIN_ALBUM_GAIN=-7.10 dB\n"
      "REPLAYGAIN_ALBUM_PEAK=0.988\nLABEL=Some Label\n";
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"t001.flac", "TRACKNUMBER=1\nTRACKTOTAL=3\nTITLE=The \"Best\" Song\nARTIST=The Band\n" +
                        disc + "COMPOSER=Own Writer\nBARCODE=0724384960650\n"
                        "REPLAYGAIN_TRACK_GAIN=-6.50 dB\nCOMMENT=ExactAudioCopy v1.6\n" +
                        disc_more + "PRE_EMPHASIS=1\n"},
      {"t002.flac", "TRACKNUMBER=2\nTRACKTOTAL=3\nARTIST=The Band\n" + disc +
                        "COMPOSER=Disc Writer\nBARCODE=0724384960650\nCOMMENT=Live\n" +
                        disc_more},
      {"t003.flac", "TRACKNUMBER=3\nTRACKTOTAL=3\nARTIST=The Band\n" + disc +
                        "COMPOSER=Disc Writer\nBARCODE=0724384960650\n"
                        "COMMENT=ExactAudioCopy v1.6\n" + disc_more},
  };
  for (const auto& [name, tags] : expected) {
    std::string read;
    run_shell("metaflac --export-tags-to=- " + (dir / name), &read);
    EXPECT_EQ(read, tags) << name;
  }
  // Other modes copy the audio too, and say so.
  const run_result wav = run_mutecut(dir.path(), {"--from-cue=album.cue", "album.raw", "w", "WAV"});
  EXPECT_EQ(wav.status, 0);
  EXPECT_EQ(wav.err, r.err);
  // A sheet without CATALOG may give the barcode as a remark, by either name.
  for (const char* remark : {"UPC 012345678905", "EAN 5012345678900"}) {
    write_file(dir / "code.cue", std::string("REM ") + remark +
                                     "\nFILE \"album.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                     "    INDEX 01 00:00:00\n");
    const run_result coded =
        run_mutecut(dir.path(), {"--flac", "--dir=code", "--from-cue=code.cue", "album.raw", "t"});
    ASSERT_EQ(coded.status, 0) << coded.err;
    std::string read;
    run_shell("metaflac --export-tags-to=- " + (dir / "code/t001.flac"), &read);
    EXPECT_EQ(read, "TRACKNUMBER=1\nTRACKTOTAL=1\nBARCODE=" + std::string(remark).substr(4) + "\n")
        << remark;
  }
}

// CD-TEXT's keywords, where they stand: COMPOSER and ARRANGER as those
// tags (the track's over the disc's), MESSAGE as COMMENT where no REM
// COMMENT gives one, UPC_EAN as BARCODE, GENRE as REM GENRE; DISC_ID and
// the table of contents change nothing. cuebreakpoints reads the sheet's
// tracks where the run cuts them.
TEST(FromCue, CdTextKeywordsBecomeTags) {
  if (!have("metaflac")) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  write_file(dir / "album.raw", make_image(silence(10)).bytes());
  const std::string sheet =
      "DISC_ID 860B640B\nTOC_INFO1 \"0 1 2\"\nTOC_INFO2 x\nSIZE_INFO \"1 2 3\"\nGENRE \"Jazz\"\n"
      "UPC_EAN 0724384960650\nCOMPOSER \"Disc Composer\"\nARRANGER \"Disc Arranger\"\n"
      "MESSAGE \"Disc note\"\nTITLE \"The Album\"\nFILE \"album.bin\" BINARY\n"
      "  TRACK 01 AUDIO\n    COMPOSER \"Own Composer\"\n    SONGWRITER \"Writer\"\n"
      "    MESSAGE \"Own note\"\n    GENRE Bebop\n    INDEX 01 00:00:10\n"
      "  TRACK 02 AUDIO\n    ARRANGER \"Own Arranger\"\n    REM COMMENT \"Live\"\n"
      "    INDEX 00 00:01:50\n    INDEX 01 00:02:00\n"
      "  TRACK 03 AUDIO\n    SONGWRITER \"Writer 3\"\n    INDEX 00 00:02:60\n    INDEX 01 00:03:00\n";
  write_file(dir / "album.cue", sheet);
  const run_result r = run_mutecut(dir.path(), {"--flac", "--from-cue=album.cue", "--cue=out.cue", "album.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"t001.flac", "TRACKNUMBER=1\nTRACKTOTAL=3\nALBUM=The Album\nGENRE=Bebop\n"
                    "COMPOSER=Own Composer\nARRANGER=Disc Arranger\nBARCODE=0724384960650\n"
                    "COMMENT=Own note\n"},
      {"t002.flac", "TRACKNUMBER=2\nTRACKTOTAL=3\nALBUM=The Album\nGENRE=Jazz\n"
                    "COMPOSER=Disc Composer\nARRANGER=Own Arranger\nBARCODE=0724384960650\n"
                    "COMMENT=Live\n"},
      {"t003.flac", "TRACKNUMBER=3\nTRACKTOTAL=3\nALBUM=The Album\nGENRE=Jazz\n"
                    "COMPOSER=Writer 3\nARRANGER=Disc Arranger\nBARCODE=0724384960650\n"
                    "COMMENT=Disc note\n"},
  };
  for (const auto& [name, tags] : expected) {
    std::string read;
    run_shell("metaflac --export-tags-to=- " + (dir / name), &read);
    EXPECT_EQ(read, tags) << name;
  }
  // The written sheet keeps them, and reading it back tags the same.
  const std::string written = read_file(dir / "out.cue");
  for (const char* line : {"UPC_EAN 0724384960650\n", "COMPOSER \"Disc Composer\"\n",
                           "MESSAGE \"Disc note\"\n", "    GENRE \"Bebop\"\n",
                           "    ARRANGER \"Own Arranger\"\n", "REM GENRE Jazz\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << written;
  ASSERT_EQ(run_mutecut(dir.path(), {"--flac", "--from-cue=out.cue", "--dir=again", "t"}).status, 0);
  for (const auto& [name, tags] : expected) {
    std::string read;
    run_shell("metaflac --export-tags-to=- " + (dir / ("again/" + std::string(name))), &read);
    EXPECT_EQ(read, tags) << name;
  }
  if (!have("cuebreakpoints")) return;
  std::string points;
  ASSERT_EQ(run_shell("cuebreakpoints --append-gaps " + (dir / "album.cue"), &points), 0);
  EXPECT_EQ(points, "0:02.00\n0:03.00\n");
}

// --cue on a --from-cue run gives back the sheet's titles, performers and
// disc fields, as cueprint reads them; a quote inside a value, which
// cueprint cannot read, becomes an apostrophe.
TEST(FromCue, AWrittenSheetKeepsWhatTheSheetSays) {
  scratch_dir dir;
  write_file(dir / "album.raw", make_image(silence(10)).bytes());
  write_file(dir / "album.cue",
             "REM GENRE Rock\nREM DATE 1999\nREM COMMENT \"ExactAudioCopy v1.6\"\n"
             "CATALOG 0724384960650\nPERFORMER \"The Band\"\nTITLE \"The Album\"\n"
             "FILE \"album.bin\" BINARY\n"
             "  TRACK 01 AUDIO\n    TITLE \"The \"Best\" Song\"\n    PERFORMER \"Zo\xC3\xAB\"\n"
             "    FLAGS DCP PRE\n    ISRC USRC17607839\n    REM REPLAYGAIN_TRACK_GAIN -6.50 dB\n"
             "    INDEX 01 00:00:10\n"
             "  TRACK 02 AUDIO\n    TITLE \"Finale / Coda\"\n    SONGWRITER Someone\n"
             "    INDEX 00 00:01:50\n    INDEX 01 00:02:00\n"
             "  TRACK 03 AUDIO\n    INDEX 00 00:02:60\n    INDEX 01 00:03:00\n");
  const run_result r =
      run_mutecut(dir.path(), {"--from-cue=album.cue", "--cue=out.cue", "--list", "album.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared with the sheet that was read, the FILE line names the input, DCP is gone from the
  // flags and the bare word Someone is now quoted. The values in UTF-8 come back byte for byte.
  EXPECT_EQ(read_file(dir / "out.cue"),
            "REM GENRE Rock\nREM DATE 1999\nREM COMMENT \"ExactAudioCopy v1.6\"\n"
            "CATALOG 0724384960650\nPERFORMER \"The Band\"\nTITLE \"The Album\"\n"
            "FILE \"album.raw\" BINARY\n"
            "  TRACK 01 AUDIO\n    TITLE \"The 'Best' Song\"\n    PERFORMER \"Zo\xC3\xAB\"\n"
            "    FLAGS PRE\n    ISRC USRC17607839\n    REM REPLAYGAIN_TRACK_GAIN -6.50 dB\n"
            "    INDEX 01 00:00:10\n"
            "  TRACK 02 AUDIO\n    TITLE \"Finale / Coda\"\n    SONGWRITER \"Someone\"\n"
            "    INDEX 00 00:01:50\n    INDEX 01 00:02:00\n"
            "  TRACK 03 AUDIO\n    INDEX 00 00:02:60\n    INDEX 01 00:03:00\n");
  // The skip comes after the comparison of the text, so that part is checked even where cuetools
  // is missing.
  if (!have("cueprint")) GTEST_SKIP() << "no cuetools";
  std::string read;
  // The doubled backslash leaves \n in the format, for cueprint to turn into a line end.
  run_shell("cueprint -d '%T|%P|%N\\n' -t '%n|%t|%p|%i\\n' " + (dir / "out.cue"), &read);
  // Track 2 has a songwriter but no performer of its own, so its field is empty. The written sheet
  // must not fill it in from the disc.
  EXPECT_EQ(read, "The Album|The Band|3\n1|The 'Best' Song|Zo\xC3\xAB|USRC17607839\n"
                  "2|Finale / Coda||\n3|||\n");
}

TEST(FromCue, WrittenSheetsNameTheInputAsTheirReaderFindsIt) {
  scratch_dir dir;
  write_file(dir / "album.raw", audio(2) + silence(1) + audio(1, 2));
  ASSERT_EQ(run_shell("mkdir -p " + dir / "cues/deep" + " " + dir / "sub"), 0);
  write_file(dir / "sub/in.raw", audio(1));
  struct naming_case {
    std::string from;  // the folder the run starts in, under the scratch folder
    files args;
    std::string first_line;  // the sheet's path from the scratch folder, then its first line
  };
  const std::vector<naming_case> cases = {
      {"", {"--cue=cues/a.cue", "album.raw", "t"}, "cues/a.cue:FILE \"../album.raw\" BINARY"},
      {"", {"--cue=cues/deep/a.cue", "./album.raw", "t"}, "cues/deep/a.cue:FILE \"../../album.raw\" BINARY"},
      {"", {"--cue=sub/a.cue", "sub/in.raw", "t"}, "sub/a.cue:FILE \"in.raw\" BINARY"},
      {"", {"--cue=a.cue", "sub/in.raw", "t"}, "a.cue:FILE \"sub/in.raw\" BINARY"},
      {"", {"--cue=cues/a.cue", dir / "album.raw", "t"}, "cues/a.cue:FILE \"" + dir / "album.raw\" BINARY"},
      // ".." in the sheet's path leads out of the folder the run is in.
      {"sub", {"--cue=../s.cue", "in.raw", "t"}, "s.cue:FILE \"sub/in.raw\" BINARY"},
      {"sub", {"--cue=../cues/deep/../b.cue", "../album.raw", "t"}, "cues/b.cue:FILE \"../album.raw\" BINARY"},
      {"cues/deep", {"--cue=../../sub/c.cue", "../../sub/in.raw", "t"}, "sub/c.cue:FILE \"in.raw\" BINARY"},
      // An image is named as the WAVE audio it decodes to.
      {"", {"--cue=f.cue", "album.flac", "t"}, "f.cue:FILE \"album.flac\" WAVE"},
  };
  const bool have_flac = run_shell("cd '" + dir.path() + "' && flac -s --force-raw-format "
                                   "--endian=little --sign=signed --channels=2 --bps=16 "
                                   "--sample-rate=44100 album.raw -o album.flac") == 0;
  for (const auto& [from, args, first_line] : cases) {
    if (!have_flac && args[1] == "album.flac") continue;
    files listed = args;
    listed.insert(listed.begin(), "--list");
    const run_result r = run_mutecut(from.empty() ? dir.path() : dir / from, listed);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string sheet = first_line.substr(0, first_line.find(':'));
    const std::string text = read_file(dir / sheet);
    EXPECT_EQ(sheet + ":" + text.substr(0, text.find('\n')), first_line);
  }
}

}  // namespace
}  // namespace test
