// End-to-end tests of WavPack output, checked with the wavpack tools:
// every file passes wvunpack's verify (its MD5 among it), decodes with
// wvunpack to exactly the samples of its track, and carries the APEv2
// items wvtag lists, from a file and a pipe cut at silence, from a sheet,
// an image and a timeline, by one job and by several.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool have_wavpack_tools() {
  return run_shell("command -v wvunpack >/dev/null && command -v wvtag >/dev/null") == 0;
}

std::string album(int tracks, int frames) {
  std::string input;
  for (int i = 0; i < tracks; ++i)
    input += audio(static_cast<std::size_t>(frames), i + 1) + silence(1);
  return input;
}

// What the file `name` in `dir` holds by the wavpack tools: "" when
// wvunpack's verify fails, else its samples and then its APEv2 items as
// wvtag lists them, a line each ("Track: 1/3").
struct unpacked {
  std::string samples;
  std::string items;
};

unpacked unpack(const scratch_dir& dir, const std::string& name) {
  const std::string in_dir = "cd '" + dir.path() + "' && ";
  if (run_shell(in_dir + "wvunpack -q -v '" + name + "' 2>/dev/null") != 0) return {};
  unpacked file;
  if (run_shell(in_dir + "wvunpack -q -y -r '" + name + "' -o decoded.raw 2>/dev/null") != 0)
    return {};
  file.samples = read_file(dir / "decoded.raw");
  run_shell(in_dir + "rm decoded.raw");
  run_shell(in_dir + "wvtag -q -l '" + name + "' 2>/dev/null | tr -s ' ' | grep ': ' | grep -v '^APEv2 tag items'",
            &file.items);
  return file;
}

std::string numbered(int number) {
  const std::string flac = flac_name("t", number);
  return flac.substr(0, flac.size() - 5) + ".wv";
}

struct silence_case {
  const char* what;
  std::string input;
  files options;
  model_rules rules;
  int count = 0;
  bool piped = false;
};

TEST(WavPack, EveryFileDecodesToItsTracksSamplesAndIsTagged) {
  if (!have_wavpack_tools()) GTEST_SKIP() << "no wvunpack";
  const std::string a = audio(90, 1), b = audio(40, 2);
  const std::vector<silence_case> cases = {
      {"the default level and jobs", album(3, 80), {}, {}},
      {"fast", album(2, 80), {"--wavpack-level=fast"}, {}},
      {"normal", album(2, 80), {"--wavpack-level=normal"}, {}},
      {"high", album(2, 80), {"--wavpack-level=high"}, {}},
      {"very high", album(2, 80), {"--wavpack-level=very-high"}, {}},
      {"one job", album(4, 50), {"--jobs=1"}, {}},
      {"many jobs", album(9, 50), {"--jobs=16"}, {}},
      {"added silence", album(2, 30), {}, {}, 3},
      {"a track of one frame", audio(1) + silence(1) + a, {}, {}},
      {"a WAVE input", our_header(static_cast<std::uint32_t>(a.size() + FRAME + b.size())) + a +
                           silence(1) + b,
       {}, {}},
      {"--min-track joins the short track", a + silence(1) + b + silence(1) + a,
       {"--min-track=41"}, {1, 0, "drop", 41}},
      {"a pipe", album(3, 80), {}, {}, 1, true},
      {"a pipe, one job", album(3, 80), {"--jobs=1"}, {}, 0, true},
      {"a pipe, WAVE input, prepend", our_header(0) + album(2, 80), {"--gaps=prepend"},
       {1, 0, "prepend"}, 0, true},
      {"a pipe, many jobs, --atomic", album(6, 60),
       {"--jobs=4", "--atomic"}, {}, 0, true},
  };
  for (const silence_case& c : cases) {
    scratch_dir dir;
    files args = c.options;
    args.push_back("--wavpack");
    for (const std::string& word : {std::string(c.piped ? "-" : "in.raw"), std::string("t"),
                                    std::to_string(c.count)})
      args.push_back(word);
    run_options options;
    options.stdin_is_pipe = c.piped;
    options.stdin_bytes = c.input;
    if (!c.piped) write_file(dir / "in.raw", c.input);
    const run_result r = run_mutecut(dir.path(), args, options);
    model_rules rules = c.rules;
    rules.min_track = std::max(rules.min_track, 1);
    const expected_split expected = expect_split(c.input, true, rules);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    std::string lines = c.count != 0 ? "adding " + std::to_string(c.count) +
                                           " frames of digital silence\n"
                                     : "";
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
      lines += numbered(static_cast<int>(i + 1)) + ":\n";
      if (i == 0 && expected.header_skipped()) lines += "Skipping existing WAVE header...\n";
    }
    EXPECT_EQ(r.out, lines) << c.what;
    files names = {"in.raw"};
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
      const std::string name = numbered(static_cast<int>(i + 1));
      names.push_back(name);
      const unpacked file = unpack(dir, name);
      EXPECT_TRUE(file.samples == expected.files[i] + silence(static_cast<std::size_t>(c.count)))
          << c.what << ": " << name << " decodes to other samples";
      // A pipe's number of tracks is not known while its files are made.
      const std::string track = std::to_string(i + 1) +
                                (c.piped ? "" : "/" + std::to_string(expected.files.size()));
      EXPECT_EQ(file.items, "Track: " + track + "\n") << c.what << ": " << name;
    }
    if (c.piped) names.erase(names.begin());
    EXPECT_EQ(list_dir(dir.path()), sorted(names)) << c.what;
  }
}

// One job or many make the same files, from a file and from a pipe.
TEST(WavPack, OneJobOrManyMakeTheSameFiles) {
  const std::string input = album(5, 120);
  for (const bool piped : {false, true}) {
    std::vector<std::string> first;
    for (const char* jobs : {"--jobs=1", "--jobs=3", "--jobs=16"}) {
      scratch_dir dir;
      write_file(dir / "in.raw", input);
      run_options options;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = input;
      const run_result r =
          run_mutecut(dir.path(), {"--wavpack", jobs, piped ? "-" : "in.raw", "t"}, options);
      ASSERT_EQ(r.status, 0) << jobs << ": " << r.err;
      std::vector<std::string> made;
      for (int i = 1; i <= 5; ++i) made.push_back(read_file(dir / numbered(i)));
      if (first.empty()) first = made;
      EXPECT_TRUE(made == first) << jobs << (piped ? ", piped" : "");
      EXPECT_EQ(list_dir(dir.path()).size(), 6u) << jobs;
    }
  }
}

// A sheet's tags, as the APEv2 items of each track's file.
const std::string SHEET_HEAD =
    "REM GENRE \"Ambient\"\nREM DATE 1999\nREM DISCNUMBER 2\nREM TOTALDISCS 3\n"
    "REM COMMENT \"ripped\"\nPERFORMER \"Zo\xC3\xAB\"\nTITLE \"Signals\"\n";
const std::string SHEET_TRACKS =
    "  TRACK 01 AUDIO\n    TITLE \"Opening\"\n    SONGWRITER \"Writer\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    TITLE \"Finale\"\n    PERFORMER \"Guest\"\n"
    "    REM REPLAYGAIN_TRACK_GAIN -6.00 dB\n    INDEX 01 00:03:00\n";
const std::string ZOE = "Zo\xC3\xAB";
const std::string FIRST_ITEMS = "Track: 1/2\nTitle: Opening\nArtist: " + ZOE +
                                "\nAlbum: Signals\nAlbum Artist: " + ZOE +
                                "\nYear: 1999\nGenre: Ambient\nComposer: Writer\nDisc: 2/3\n"
                                "Comment: ripped\n";
const std::string SECOND_ITEMS = "Track: 2/2\nTitle: Finale\nArtist: Guest\nAlbum: Signals\n"
                                 "Album Artist: " + ZOE +
                                 "\nYear: 1999\nGenre: Ambient\nREPLAYGAIN_TRACK_GAIN: -6.00 dB\n"
                                 "Disc: 2/3\nComment: ripped\n";

struct sheet_case {
  const char* what;
  std::string sheet;  // written as s.cue
  files args;
  bool piped = false;
  files names;                     // the files made, in order
  std::vector<std::string> items;  // each one's, as wvtag lists them
};

TEST(WavPack, SheetsImagesTimelinesAndTemplatesGiveTheirTracksAndTags) {
  if (!have_wavpack_tools()) GTEST_SKIP() << "no wvunpack";
  if (run_shell("command -v flac >/dev/null") != 0) GTEST_SKIP() << "no flac";
  // 600 frames: track 1 is the first 225, track 2 the rest.
  const std::string input = audio(600, 7);
  const std::vector<std::string> tracks = {input.substr(0, 225 * FRAME),
                                           input.substr(225 * FRAME)};
  const std::string raw_sheet = SHEET_HEAD + "FILE \"in.raw\" BINARY\n" + SHEET_TRACKS;
  const std::string image_sheet = SHEET_HEAD + "FILE \"in.flac\" WAVE\n" + SHEET_TRACKS;
  // Two files, one after another: the second track starts the second.
  const std::size_t second = SHEET_TRACKS.find("  TRACK 02");
  const std::string timeline = SHEET_HEAD + "FILE \"a.raw\" BINARY\n" +
                               SHEET_TRACKS.substr(0, second) + "FILE \"b.raw\" BINARY\n" +
                               SHEET_TRACKS.substr(second, SHEET_TRACKS.rfind("00:03:00") - second) +
                               "00:00:00\n";
  const files two = {"t001.wv", "t002.wv"};
  const std::vector<std::string> items = {FIRST_ITEMS, SECOND_ITEMS};
  const std::vector<sheet_case> cases = {
      {"a sheet", raw_sheet, {"--from-cue=s.cue", "in.raw", "t"}, false, two, items},
      {"a sheet, one job", raw_sheet, {"--from-cue=s.cue", "--jobs=1", "in.raw", "t"}, false, two,
       items},
      {"a sheet naming the input", raw_sheet, {"--from-cue=s.cue", "t"}, false, two, items},
      // The sheet gives the number of tracks, a pipe or not.
      {"a sheet, from a pipe", raw_sheet, {"--from-cue=s.cue", "-", "t"}, true, two, items},
      {"an image", image_sheet, {"--from-cue=s.cue", "in.flac", "t"}, false, two, items},
      {"an image, one job", image_sheet, {"--from-cue=s.cue", "--jobs=1", "in.flac", "t"}, false,
       two, items},
      {"a timeline", timeline, {"--from-cue=s.cue", "t"}, false, two, items},
      {"a template", raw_sheet, {"--from-cue=s.cue", "--template", "in.raw", "%p/%n - %t"}, false,
       {ZOE + "/01 - Opening.wv", "Guest/02 - Finale.wv"}, items},
      {"--dir and --no-clobber", raw_sheet,
       {"--from-cue=s.cue", "--dir=out", "--no-clobber", "in.raw", "t"}, false,
       {"out/t001.wv", "out/t002.wv"}, items},
  };
  for (const sheet_case& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    write_file(dir / "a.raw", tracks[0]);
    write_file(dir / "b.raw", tracks[1]);
    write_file(dir / "s.cue", c.sheet);
    ASSERT_EQ(run_shell("cd " + dir.path() +
                        " && flac -s --force-raw-format --endian=little --sign=signed "
                        "--channels=2 --bps=16 --sample-rate=44100 in.raw -o in.flac"),
              0);
    files args = c.args;
    args.insert(args.begin(), "--wavpack");
    run_options options;
    options.stdin_is_pipe = c.piped;
    options.stdin_bytes = input;
    const run_result r = run_mutecut(dir.path(), args, options);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    std::string lines;
    for (const std::string& name : c.names) lines += name + ":\n";
    EXPECT_EQ(r.out, lines) << c.what;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      const unpacked file = unpack(dir, c.names[i]);
      EXPECT_TRUE(file.samples == tracks[i]) << c.what << ": " << c.names[i]
                                             << " decodes to other samples";
      EXPECT_EQ(file.items, c.items[i]) << c.what << ": " << c.names[i];
    }
  }
}

TEST(WavPack, WavIsRefusedAndTheListingPredictsTheNamesNotTheSizes) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(3) + silence(1) + audio(2, 2));
  run_result r = run_mutecut(dir.path(), {"--wavpack", "in.raw", "t", "WAV"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "--wavpack can't go with WAV (see mutecut --help)\n");
  r = run_mutecut(dir.path(), {"--wavpack", "--list", "in.raw", "trk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "file\tstart\tstart_frame\tframes\tlength\tbytes\n"
                   "trk001.wv\t0:00:00\t0\t3\t0:00:03\t-\n"
                   "trk002.wv\t0:00:04\t4\t2\t0:00:02\t-\n");
  EXPECT_EQ(list_dir(dir.path()), files{"in.raw"});
}

}  // namespace
}  // namespace test
