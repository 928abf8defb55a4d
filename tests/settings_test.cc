// The reading of the command line: decimal values, WAV mode and the count
// in arguments 3 and 4, and the options.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/settings.h"

namespace {

// Pins down how parse_decimal reads text: skip leading blanks, take at most one sign, then collect
// digits until the first other character. It never reports an error, so text with no usable number
// gives 0, and a caller can't tell "abc" from "0".
TEST(ParseDecimal, ReadsLeadingDigitsOnly) {
  // Only spaces and tabs count as leading blanks. A newline or vertical tab stops the reading at
  // once, so "\n5" gives 0, where the standard atoi would give 5. A sign must touch its digits: "-
  // 5" and "+-5" are 0. Values past 16 bits, such as 65536 and -40000, come back unclipped.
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
  // This is 2 to the power 64, which plain 64-bit arithmetic would wrap to 0, a valid frame count.
  // Staying above 32767 lets a later range check still refuse it.
  EXPECT_GT(parse_decimal("18446744073709551616"), 32767);
  EXPECT_LT(parse_decimal("-99999999999999999999999999"), 0);
}

// One row for read_settings: the words after the two file arguments, and the mode and count they
// must give.
struct settings_case {
  std::vector<const char*> extra;
  bool wav_mode;
  // Holds the count before any range check, so a row can expect -3 here, while read_command_line
  // refuses the same word.
  long long count;
};

// The marker and the count are looked for in both words independently, so their order is free. A
// word starting with W or w turns WAV mode on, even "W12", which then counts as 0, so the 3 after
// it is used. The first non-zero number wins: "5", "-3" gives 5, but "0", "-3" gives -3.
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
    // The cast only satisfies the char** parameter. The words are string literals, so
    // read_settings must not write to them.
    for (const char* a : c.extra) args.push_back(const_cast<char*>(a));
    // No null pointer ends the list, and for the row without words data() may itself be null. The
    // size passed here is the only bound read_settings has.
    mode_and_count s = read_settings(args.data(), static_cast<int>(args.size()));
    EXPECT_EQ(s.wav_mode, c.wav_mode) << ::testing::PrintToString(c.extra);
    EXPECT_EQ(s.silence_frames, c.count) << ::testing::PrintToString(c.extra);
  }
}

// A command line read into settings, or the message that refuses it.
struct command_case {
  std::vector<const char*> args;  // after the program name
  std::string refusal;            // empty: accepted
  run_settings expected = {};     // compared when accepted
};

// Builds the expected result for the usual "in" and "t" arguments. The change runs last, so a row
// can also replace the input path or base, as the "-" and "--odd" rows do. Whatever it leaves
// alone keeps the default of run_settings.
run_settings with(std::function<void(run_settings&)> change) {
  run_settings s;
  s.input_path = "in";
  s.base = "t";
  change(s);
  return s;
}

void expect_same(const run_settings& got, const run_settings& want, const std::string& what) {
  EXPECT_EQ(got.action, want.action) << what;
  EXPECT_EQ(got.input_path, want.input_path) << what;
  EXPECT_EQ(got.base, want.base) << what;
  EXPECT_TRUE(got.kind == want.kind) << what;
  EXPECT_EQ(std::string(got.kind_option ? got.kind_option : ""),
            std::string(want.kind_option ? want.kind_option : ""))
      << what;
  EXPECT_EQ(got.encoder_setting, want.encoder_setting) << what;
  EXPECT_EQ(got.silence_frames, want.silence_frames) << what;
  EXPECT_EQ(got.folder, want.folder) << what;
  EXPECT_EQ(got.dry_run, want.dry_run) << what;
  EXPECT_EQ(got.cue_path, want.cue_path) << what;
  EXPECT_EQ(got.print_done, want.print_done) << what;
  EXPECT_EQ(got.null_ends, want.null_ends) << what;
  EXPECT_EQ(got.atomic, want.atomic) << what;
  EXPECT_EQ(got.no_clobber, want.no_clobber) << what;
  EXPECT_EQ(got.rules.min_gap, want.rules.min_gap) << what;
  EXPECT_EQ(got.rules.threshold, want.rules.threshold) << what;
  EXPECT_EQ(got.rules.gaps, want.rules.gaps) << what;
  EXPECT_TRUE(got.deemphasis == want.deemphasis) << what;
  EXPECT_EQ(got.deemphasis_dither, want.deemphasis_dither) << what;
}

TEST(ReadCommandLine, OptionsAndPositionalArguments) {
  const std::string help = " (see mutecut --help)\n";
  const std::vector<command_case> cases = {
      {{"in", "t"}, "", with([](run_settings&) {})},
      {{"in", "t", "WAV", "2"}, "", with([](run_settings& s) { s.kind = output_form::wav; s.silence_frames = 2; })},
      {{"in", "t", "-3"}, "frame count must be 0 to 32767: -3\n"},
      {{}, "", [] { run_settings s; s.action = run_settings::usage; return s; }()},
      {{"in"}, "", [] { run_settings s; s.action = run_settings::usage; return s; }()},
      {{"--help"}, "", [] { run_settings s; s.action = run_settings::help; return s; }()},
      {{"--version"}, "", [] { run_settings s; s.action = run_settings::version; return s; }()},
            {{"--version", "--help"}, "", [] { run_settings s; s.action = run_settings::help; return s; }()},
      {{"--help", "--version"}, "", [] { run_settings s; s.action = run_settings::help; return s; }()},
      {{"--list"}, "missing INFILE or OUTFILE" + help},
      {{"-", "t"}, "", with([](run_settings& s) { s.input_path = "-"; })},
      {{"--", "--odd", "t"}, "", with([](run_settings& s) { s.input_path = "--odd"; })},
      {{"in", "--", "--t"}, "", with([](run_settings& s) { s.base = "--t"; })},
      {{"in", "t", "--min-gap=2s"}, "", with([](run_settings& s) { s.rules.min_gap = 150; })},
      {{"--min-gap", "75", "in", "t"}, "", with([](run_settings& s) { s.rules.min_gap = 75; })},
      {{"--min-gap=4500", "in", "t"}, "", with([](run_settings& s) { s.rules.min_gap = 4500; })},
      {{"--min-gap=60s", "in", "t"}, "", with([](run_settings& s) { s.rules.min_gap = 4500; })},
      {{"--min-gap=4501", "in", "t"}, "bad value for --min-gap: 4501" + help},
      {{"--min-gap=61s", "in", "t"}, "bad value for --min-gap: 61s" + help},
      {{"--min-gap=0", "in", "t"}, "bad value for --min-gap: 0" + help},
      {{"--min-gap=+5", "in", "t"}, "bad value for --min-gap: +5" + help},
            {{"--min-gap=", "in", "t"}, "bad value for --min-gap: " + help},
      {{"--min-gap=x", "in", "t"}, "bad value for --min-gap: x" + help},
      {{"--min-gap=99999999999999999999", "in", "t"},
       "bad value for --min-gap: 99999999999999999999" + help},
      {{"--threshold=99999999999999999999", "in", "t"},
       "bad value for --threshold: 99999999999999999999" + help},
      {{"--threshold=32767", "in", "t"}, "", with([](run_settings& s) { s.rules.threshold = 32767; })},
      {{"--threshold=32768", "in", "t"}, "bad value for --threshold: 32768" + help},
      {{"--threshold=-1", "in", "t"}, "bad value for --threshold: -1" + help},
      {{"--gaps=append", "in", "t"}, "", with([](run_settings& s) { s.rules.gaps = gap_mode::append; })},
      {{"--gaps", "prepend", "in", "t"}, "", with([](run_settings& s) { s.rules.gaps = gap_mode::prepend; })},
      {{"--gaps=keep", "in", "t"}, "bad value for --gaps: keep" + help},
      {{"--dir=out/a", "in", "t"}, "", with([](run_settings& s) { s.folder = "out/a"; })},
            {{"--dir=out", "in", "x/t"}, "OUTFILE can't hold a folder with --dir: x/t\n"},
      {{"--dir=", "in", "t"}, "bad value for --dir: " + help},
      {{"--cue=", "in", "t"}, "bad value for --cue: " + help},
      {{"--dir=a", "--dir=b", "in", "t"}, "--dir given twice with different values" + help},
      {{"--list", "--cue", "a.cue", "in", "t"}, "", with([](run_settings& s) { s.dry_run = true; s.cue_path = "a.cue"; })},
      {{"--list=yes", "in", "t"}, "--list takes no value" + help},
      {{"in", "t", "--cue"}, "missing value for --cue" + help},
      {{"--cue", "--list", "in", "t"}, "missing value for --cue" + help},
      {{"--wav", "in", "t"}, "unknown option --wav" + help},
      {{"in", "t", "--Min-gap=3"}, "unknown option --Min-gap" + help},
      {{"--gaps=drop", "--gaps=append", "in", "t"}, "--gaps given twice with different values" + help},
      {{"--gaps=drop", "in", "--gaps=drop", "t"}, "", with([](run_settings&) {})},
            {{"--unknown", "in"}, "unknown option --unknown" + help},
      {{"--print-done", "--null", "--atomic", "--no-clobber", "in", "t"}, "",
       with([](run_settings& s) {
         s.print_done = s.null_ends = s.atomic = s.no_clobber = true;
       })},
      {{"--null", "in", "t"}, "--null needs --print-done" + help},
      {{"--checksums", "in", "t"}, "--checksums needs --list" + help},
      {{"--json", "in", "t"}, "--json needs --list" + help},
      {{"--portable-names", "in", "t"}, "--portable-names needs --template" + help},
      {{"--list", "--checksums", "--json", "in", "t"}, "",
       with([](run_settings& s) { s.dry_run = s.checksums = s.json = true; })},
      {{"--print-done", "--list", "in", "t"}, "--print-done can't go with --list" + help},
      {{"--report=r.txt", "--checksums", "--json", "--accuraterip=db", "--check-log=rip.log",
        "in", "t"},
       "", with([](run_settings& s) {
         s.report = "r.txt";
         s.checksums = s.json = true;
         s.accuraterip = "db";
         s.check_log = "rip.log";
       })},
      {{"--report=r.txt", "--list", "in", "t"}, "--report can't go with --list" + help},
      {{"--accuraterip=", "in", "t"}, "bad value for --accuraterip: " + help},
      {{"--atomic", "--list", "in", "t"}, "",
       with([](run_settings& s) { s.atomic = s.dry_run = true; })},
      // --deemphasis takes its value only after "=": alone it takes no
      // argument after it.
      {{"--deemphasis", "--embedded-cue", "in", "t"}, "",
       with([](run_settings& s) {
         s.deemphasis = run_settings::deemphasis_kind::flagged;
         s.rules.gaps = gap_mode::append;
       })},
      {{"--deemphasis=all", "--deemphasis-dither", "in", "t"}, "",
       with([](run_settings& s) {
         s.deemphasis = run_settings::deemphasis_kind::all;
         s.deemphasis_dither = true;
       })},
      {{"--deemphasis", "all", "t"},
       "--deemphasis needs --from-cue or --embedded-cue, or =all" + help},
      {{"--deemphasis=", "in", "t"}, "bad value for --deemphasis: " + help},
      {{"--deemphasis-dither", "in", "t"}, "--deemphasis-dither needs --deemphasis" + help},
      // A kind's option and its setting; two kinds (the second named
      // first), or another kind's option, refused by name.
      {{"--flac", "in", "t"}, "",
       with([](run_settings& s) { s.kind = output_form::flac; s.kind_option = "--flac"; })},
      {{"--opus", "in", "t"}, "", with([](run_settings& s) { s.kind = output_form::opus; s.kind_option = "--opus"; s.encoder_setting = "160"; })},
      {{"--opus=6", "--list", "in", "t"}, "", with([](run_settings& s) { s.kind = output_form::opus; s.kind_option = "--opus"; s.encoder_setting = "6"; s.dry_run = true; })},
      {{"--opus=0512", "in", "t"}, "", with([](run_settings& s) { s.kind = output_form::opus; s.kind_option = "--opus"; s.encoder_setting = "512"; })},
      {{"--opus", "96", "t"}, "", with([](run_settings& s) { s.kind = output_form::opus; s.kind_option = "--opus"; s.encoder_setting = "160"; s.input_path = "96"; })},
      {{"--opus=160", "--opus", "in", "t"}, "", with([](run_settings& s) { s.kind = output_form::opus; s.kind_option = "--opus"; s.encoder_setting = "160"; })},
      {{"--opus=96", "--opus", "in", "t"}, "--opus given twice with different values" + help},
      {{"--opus=5", "in", "t"}, "bad value for --opus: 5" + help},
      {{"--opus=513", "in", "t"}, "bad value for --opus: 513" + help},
      {{"--opus=", "in", "t"}, "bad value for --opus: " + help},
      {{"--opus=128k", "in", "t"}, "bad value for --opus: 128k" + help},
      {{"--opus", "--flac", "in", "t"}, "--flac can't go with --opus" + help},
      {{"--flac", "in", "t", "--opus=64"}, "--opus can't go with --flac" + help},
      {{"--opus", "in", "t", "WAV"}, "--opus can't go with WAV" + help},
      {{"--opus", "--flac-level=3", "in", "t"}, "--flac-level can't go with --opus" + help},
      {{"--flac-padding=0", "--opus", "in", "t"}, "--flac-padding can't go with --opus" + help},
      {{"--flac-level=3", "in", "t"}, "--flac-level needs --flac" + help},
      {{"--opus", "--jobs=3", "--picture=c.jpg", "in", "t"}, "",
       with([](run_settings& s) { s.kind = output_form::opus; s.kind_option = "--opus"; s.encoder_setting = "160"; })},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("mutecut")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    run_settings got;
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(read_command_line(static_cast<int>(argv.size()), argv.data(), got), c.refusal)
        << what;
    if (c.refusal.empty()) expect_same(got, c.expected, what);
  }
}

}  // namespace

namespace {

// --from-cue: whether the input is named or comes from the sheet, by the
// rule of the first argument (an existing file, or no file followed only
// by the WAV marker and a count).
TEST(ReadCommandLine, FromCueTakesTheInputFromTheSheetOnlyWhenNoneCanBeMeant) {
  struct reading {
    std::vector<std::string> args;  // after --from-cue=s.cue
    std::string refusal;
    bool from_sheet = false;
    std::string input = "", base = "";
    bool wav = false;
    int count = 0;
  };
  const std::string help = " (see mutecut --help)\n";
  const std::vector<reading> cases = {
      {{"t"}, "", true, "", "t", false, 0},
      {{"t", "WAV", "2"}, "", true, "", "t", true, 2},
      {{"t", "7", "wav"}, "", true, "", "t", true, 7},
      {{"no-such-file", "t"}, "", false, "no-such-file", "t", false, 0},
      {{"t", "WAV", "trk"}, "", false, "t", "WAV", false, 0},
      {{"/dev/null", "WAV"}, "", false, "/dev/null", "WAV", false, 0},
      {{"-", "WAV"}, "", false, "-", "WAV", false, 0},
      {{"WAV", "2"}, "can't tell OUTFILE from INFILE: WAV is no file, and reads as the WAV marker or a count\n"},
      {{"12", "WAV"}, "can't tell OUTFILE from INFILE: 12 is no file, and reads as the WAV marker or a count\n"},
      // OUTFILE left out: the marker or the count alone.
      {{"WAV"}, "can't tell OUTFILE from INFILE: WAV is no file, and reads as the WAV marker or a count\n"},
      {{"2"}, "can't tell OUTFILE from INFILE: 2 is no file, and reads as the WAV marker or a count\n"},
      {{}, "missing OUTFILE (--from-cue can name the input)" + help},
      {{"-"}, "missing OUTFILE after - (standard input)" + help},
      {{"/dev/null"}, "/dev/null names a file: OUTFILE must follow it" + help},
  };
  for (const reading& c : cases) {
    std::vector<std::string> words = {"mutecut", "--from-cue=s.cue"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    run_settings got;
    const std::string refusal = read_command_line(static_cast<int>(argv.size()), argv.data(), got);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(refusal, c.refusal) << what;
    if (!c.refusal.empty()) continue;
    EXPECT_EQ(got.input_from_sheet, c.from_sheet) << what;
    EXPECT_EQ(got.input_path, c.input) << what;
    EXPECT_EQ(got.base, c.base) << what;
    EXPECT_EQ(got.kind == output_form::wav, c.wav) << what;
    EXPECT_EQ(got.silence_frames, c.count) << what;
  }
}

}  // namespace
