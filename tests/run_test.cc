// End-to-end tests of the raw split: the command line, the messages, the
// exit statuses and every byte of the files the tool leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// Builds the raw-mode standard output for files 1 to count, one line per file: with count 2 it
// gives "song.001:" and "song.002:". A count of 0 gives an empty string, which is what a run
// refused at its first file should have printed.
std::string name_lines(std::size_t count, const std::string& base = "song") {
  std::string lines;
  for (std::size_t i = 1; i <= count; ++i)
    lines += output_name(base, false, static_cast<int>(i)) + ":\n";
  return lines;
}

TEST(Usage, FewerThanTwoArgumentsPrintsUsageAndCreatesNothing) {
  const std::string usage =
      "\nmutecut ver. msc-7.1\n\nsplit file on digital silence (1/75th "
      "second)\nwritten by the mutecut developers, 2026\n\nusage: " MUTECUT_BINARY
      " <infile> <outfile> [WAV] format output [#] add # frames of digital "
      "silence\n";
  // Both calls lack an output name. The input stands in the folder each time, so a tool that went
  // on with a default name would leave a second file for the listing to show.
  for (const files& args : {files{}, files{"cd.raw"}}) {
    scratch_dir dir;
    write_file(dir / "cd.raw", audio(2));
    run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(list_dir(dir.path()), files{"cd.raw"});
  }
}

// The outputs of a complete run of "in.raw" with base name "song".
expected_split raw_files(const files& outputs) {
  expected_split e;
  e.files = outputs;
  return e;
}

// Count 0 stands for a run without added silence. The count travels in the request, apart from the
// expected files, which are listed without the frames that it adds.
run_request song(int count = 0) {
  run_request asked;
  asked.base = "song";
  asked.count = count;
  return asked;
}

TEST(Split, RoadOfOneRunInRawMode) {
  scratch_dir dir;
  const std::string first = audio(100, 1), second = audio(50, 2);
  // The three leading silent frames make no file, the two in the middle split once, and the single
  // one at the end closes the second file and leaves an empty third. That is why three name lines
  // and three contents are expected.
  write_file(dir / "cd.raw", silence(3) + first + silence(2) + second + silence(1));
  run_result r = run_mutecut(dir.path(), {"cd.raw", "song", "2"});
  EXPECT_EQ(r.out, "adding 2 frames of digital silence\n" + name_lines(3));
  EXPECT_EQ(check_complete_run(dir.path(), song(2), raw_files({first, second, ""}), r,
                               {"cd.raw"}),
            "");
}

// The outputs are the audio of each file before any added silence, so the same column can be held
// against the run and against expect_split, which is given no count. A row that leaves out count
// gets 0.
struct split_case {
  const char* what;
  std::string input;
  files outputs;
  int count = 0;
};

TEST(Split, SilentFramesDecideWhereFilesEnd) {
  const std::string a = audio(5, 1), b = audio(5, 2), c = audio(4, 3);
  // Nonzero bytes at the far end of a frame and just after its start: a test for silence that
  // looked at the first byte or at part of the frame would wrongly split at one of these.
  const std::string almost_silent = zero_but(FRAME - 1);
  const std::string zero_first_byte = zero_but(1, 7);
  // An input without a single whole audio frame still yields one empty file, and silence
  // throughout does not yield two. In the short-tail row the last 2,351 bytes are one short of a
  // frame, so they appear in no output.
  const std::vector<split_case> cases = {
      {"one silent frame splits", a + silence(1) + b, {a, b}},
      {"leading silence makes no file", silence(3) + c, {c}},
      {"trailing silence leaves an empty last file", c + silence(2), {c, ""}},
      {"a run of silence splits once", a + silence(40) + b, {a, b}},
      {"a short tail is dropped", a + silence(1) + b + audio(1, 9).substr(0, FRAME - 1),
       {a, b}},
      {"only the last byte set is audio", a + almost_silent + b, {a + almost_silent + b}},
      {"a zero first byte is not silence", zero_first_byte + a, {zero_first_byte + a}},
      {"empty input", "", {""}},
      {"silent throughout", silence(7), {""}},
      {"shorter than a frame", std::string(100, '\x05'), {""}},
      {"added silence ends every file, even empty ones", c + silence(2), {c, ""}, 2},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", c.input);
    files args = {"in.raw", "song"};
    // With count 0 the argument is left out altogether, so these rows also cover the command line
    // with just two arguments.
    if (c.count != 0) args.push_back(std::to_string(c.count));
    run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(check_complete_run(dir.path(), song(c.count), raw_files(c.outputs), r), "")
        << c.what;
    // The model agrees with the table.
    EXPECT_EQ(expect_split(c.input, false).files, c.outputs) << c.what;
  }
}

struct arguments_case {
  files extra;           // arguments 3 and 4
  bool wav;              // names end in .wav
  int count;             // added silent frames
};

// Row one gives the count before a lower-case mode word. In row two the 0 adds nothing and the
// fourth argument supplies 7. In row three "x" is neither count nor mode, and WAV comes fifth, too
// late to turn WAV mode on.
TEST(Arguments, ModeAndCountInEitherOrder) {
    // The wiring of a few rows; every reading of the two arguments is in
  // the unit table of read_settings.
  const std::vector<arguments_case> cases = {
      {{"5", "wav"}, true, 5},
      {{"0", "7"}, false, 7},
      {{"x", "2", "WAV"}, false, 2},  // arguments past the fourth are ignored
  };
  // One audio frame without silence gives exactly one file, so the single name line and the size
  // can be worked out directly.
  const std::string a = audio(1);
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", a);
    files args = {"in.raw", "s"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    run_result r = run_mutecut(dir.path(), args);
    const std::string what = ::testing::PrintToString(c.extra);
    const std::string name = c.wav ? "s001.wav" : "s.001";
    std::string expected_out = name + ":\n";
    // The adding line appears for a nonzero count and comes before the first name line.
    if (c.count != 0)
      expected_out = "adding " + std::to_string(c.count) +
                     " frames of digital silence\n" + expected_out;
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.out, expected_out) << what;
    const std::string contents = read_file(dir / name);
    const std::size_t header = c.wav ? 44 : 0;
    // For "5 wav" this is 44 + 2,352 + 5 * 2,352 = 14,156 bytes. The assertion must stop the test
    // on a mismatch, because substr below throws when the file is shorter than the header.
    ASSERT_EQ(contents.size(), header + a.size() + c.count * FRAME) << what;
    EXPECT_EQ(contents.substr(header), a + silence(c.count)) << what;
  }
}

// The input does not exist, so a tool that opened it before checking the count would report that
// instead. The empty standard output shows that the check also comes before the adding line.
TEST(Arguments, CountOutsideRangeIsRefusedBeforeAnythingHappens) {
  // 32768 is the first value past the limit; 65536 would become 0 if cut to 16 bits, and the long
  // number overflows 64 bits. The second member is the argument that the message must quote as
  // typed, whichever position it had.
  const std::vector<std::pair<files, std::string>> cases = {
      {{"-3"}, "-3"},
      {{"40000"}, "40000"},
      {{"65536"}, "65536"},
      {{"32768", "WAV"}, "32768"},
      {{"0", "-1"}, "-1"},
      {{"WAV", "99999999999999999999999"}, "99999999999999999999999"},
  };
  for (const auto& [extra, shown] : cases) {
    scratch_dir dir;
    files args = {"missing.raw", "song"};
    args.insert(args.end(), extra.begin(), extra.end());
    run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, "frame count must be 0 to 32767: " + shown + "\n");
    EXPECT_TRUE(list_dir(dir.path()).empty()) << shown;
  }
}

// The empty input still makes one file, which then consists of the added frames alone: 32,767 *
// 2,352 = 77,067,984 bytes.
TEST(Arguments, LargestCountIsAccepted) {
  scratch_dir dir;
  write_file(dir / "in.raw", "");
  run_result r = run_mutecut(dir.path(), {"in.raw", "song", "32767"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "adding 32767 frames of digital silence\nsong.001:\n");
  EXPECT_EQ(read_file(dir / "song.001"), silence(32767));
}

// The count is read and announced before the input is opened, so the adding line is out even
// though the run then fails.
TEST(Failures, MissingInputIsReportedAfterTheAddingLine) {
  scratch_dir dir;
  run_result r = run_mutecut(dir.path(), {"missing.raw", "song", "3"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "adding 3 frames of digital silence\n");
  EXPECT_EQ(r.err, "can't open missing.raw\n");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(Failures, OutputThatCannotBeCreated) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2));
  run_result r = run_mutecut(dir.path(), {"in.raw", "nodir/song"});
  EXPECT_EQ(r.status, 255);
  // No name line is printed, since a name is announced after its file has been opened.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "can't open nodir/song.001\n");
}

TEST(Naming, WavModeAcceptsAtMostFiveCharacters) {
  struct naming_case {
    files extra;
    const char* base;
    const char* first_name;  // nullptr: refused
  };
  // "abcde" is at the limit and "abcdef" one past it. The backslash name has six characters and is
  // refused, so backslashes do not set off a folder part. "d/e/f" has five and reaches into a
  // subfolder. Raw mode takes the six characters that WAV mode refuses.
  const std::vector<naming_case> cases = {
      {{"WAV"}, "abcde", "abcde001.wav"},
      {{"WAV", "2"}, "abcdef", nullptr},
      {{"WAV"}, "c:\\a\\b", nullptr},
      {{"WAV"}, "d/e/f", "d/e/f001.wav"},
      {{}, "abcdef", "abcdef.001"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(1));
    // The folders are made for every row, which is why "d" stands in the listing expected after a
    // refusal.
    ASSERT_EQ(system(("mkdir -p " + dir.path() + "/d/e").c_str()), 0);
    files args = {"in.raw", c.base};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    run_result r = run_mutecut(dir.path(), args);
    // Rows with a second extra argument pass the count 2. Its line is expected in the refused row
    // too, because the name length is checked after the count is announced.
    const std::string adding =
        c.extra.size() > 1 ? "adding 2 frames of digital silence\n" : "";
    if (c.first_name == nullptr) {
      EXPECT_EQ(r.status, 255) << c.base;
      EXPECT_EQ(r.out, adding) << c.base;
      EXPECT_EQ(r.err, "output name too long for WAV - max. 5 chars.\n");
      EXPECT_EQ(list_dir(dir.path()), (files{"d", "in.raw"})) << c.base;
    } else {
      EXPECT_EQ(r.status, 0) << c.base;
      EXPECT_EQ(r.out, adding + c.first_name + ":\n") << c.base;
      EXPECT_TRUE(exists(dir / c.first_name)) << c.base;
    }
  }
}

TEST(Naming, SerialNumbersGrowPastThreeDigits) {
  scratch_dir dir;
  std::string input;
  // Each of the 1,001 tracks ends in a silent frame, so the last one leaves an empty file 1002.
  // Serials start at 1 and i at 0, so song.1000 holds track 999.
  for (int i = 0; i < 1001; ++i) input += audio(1, i) + silence(1);
  write_file(dir / "in.raw", input);
  run_result r = run_mutecut(dir.path(), {"in.raw", "song"});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("song.999:\nsong.1000:\nsong.1001:\nsong.1002:\n"),
            std::string::npos);
  EXPECT_EQ(read_file(dir / "song.1000"), audio(1, 999));
  EXPECT_EQ(read_file(dir / "song.1002"), "");
  EXPECT_FALSE(exists(dir / "song.1003"));
}

TEST(Naming, NamesLongerThanAHundredAndTwentySevenCharacters) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2));
  std::string folder;
  // Three folders of 60 characters and their slashes make 183, the base adds 100 and the serial 4:
  // a path of 287 characters in which no single part passes 104.
  for (int i = 0; i < 3; ++i) folder += std::string(60, 'a' + i) + "/";
  ASSERT_EQ(system(("mkdir -p " + dir.path() + "/" + folder).c_str()), 0);
  const std::string base = folder + std::string(100, 'z');
  run_result r = run_mutecut(dir.path(), {"in.raw", base});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, base + ".001:\n");
  EXPECT_EQ(read_file(dir / (base + ".001")), audio(2));
}

// A file system's names hold 255 bytes. A temporary name (".NAME.XXXXXX")
// takes 8 more than NAME: a long NAME is cut there, so every name that fits
// can be written whole, with --atomic, in FLAC mode and as a cue sheet.
TEST(Naming, NamesUpToTheLongestTheFileSystemTakesInEveryMode) {
  // Without the flac program the FLAC rows are left out and the other modes are still tested.
  const bool flac = system("command -v flac >/dev/null") == 0;
  // A name of 247 bytes gives a temporary name of 255, the last that fits uncut; 248 is the first
  // that must be cut. 246 lies below that edge and 255 is the longest final name.
  for (std::size_t length : {246, 247, 248, 255}) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(2));
    // Each base is shortened by what the tool appends, 4 bytes for ".001" and 8 for "001.flac", so
    // that the finished name has exactly the tested length.
    const std::string raw_base(length - 4, 'r'), flac_base(length - 8, 'f');
    const std::string sheet = std::string(length - 4, 's') + ".cue";
    // The runs share one folder, so the --atomic run replaces the file of the plain run. The
    // --list run writes its sheet but no "t" file, as the listing below confirms.
    std::vector<std::vector<std::string>> runs = {{"in.raw", raw_base}, {"--atomic", "in.raw", raw_base},
                                                  {"--list", "--cue=" + sheet, "in.raw", "t"}};
    if (flac) runs.push_back({"--flac", "in.raw", flac_base});
    for (const auto& args : runs) {
      const run_result r = run_mutecut(dir.path(), args);
      EXPECT_EQ(r.status, 0) << length << " " << args[0] << ": " << r.err;
    }
    EXPECT_EQ(read_file(dir / (raw_base + ".001")), audio(2)) << length;
    EXPECT_EQ(read_file(dir / sheet).substr(0, 22), "FILE \"in.raw\" BINARY\n ") << length;
    std::vector<std::string> names = {"in.raw", raw_base + ".001", sheet};
    if (flac) names.push_back(flac_base + "001.flac");
    EXPECT_EQ(list_dir(dir.path()), sorted(names)) << length;
  }
  // One byte more is refused alike in every mode, the dry run included,
  // before anything is made.
  const std::string too_long(252, 'r');
  // 252 + 4 and, for FLAC, 248 + 8 both come to 256 bytes, one past the limit.
  std::vector<std::vector<std::string>> runs = {{"in.raw", too_long}, {"--atomic", "in.raw", too_long},
                                                {"--list", "in.raw", too_long}};
  if (flac) runs.push_back({"--flac", "in.raw", std::string(248, 'f')});
  for (const auto& args : runs) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(2));
    const run_result r = run_mutecut(dir.path(), args);
    const std::string name = args[0] == "--flac" ? std::string(248, 'f') + "001.flac" : too_long + ".001";
    EXPECT_EQ(r.status, 255) << args[0];
    // The arguments are passed along because the cause line depends on them: a run with an option
    // prints it after the fixed line, the plain run does not.
    EXPECT_EQ(check_failure_lines(r.err, args, "can't open " + name + "\n", name + ": File name too long"),
              "")
        << args[0];
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"in.raw"}) << args[0];
  }
}

TEST(Outputs, ExistingFileIsDeletedAndReplaced) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2));
  // The old file is longer than the new output, 9 frames against 2, so leftover old bytes would
  // show as well.
  write_file(dir / "song.001", audio(9, 5));
  // A second name for the old file keeps the old contents: the tool makes a
  // new file rather than writing into the old one.
  ASSERT_EQ(link((dir / "song.001").c_str(), (dir / "keep").c_str()), 0);
  run_result r = run_mutecut(dir.path(), {"in.raw", "song"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "song.001"), audio(2));
  EXPECT_EQ(read_file(dir / "keep"), audio(9, 5));
}

TEST(Outputs, AnOutputThatIsTheInputIsRefused) {
  struct alias_case {
    const char* what;
    const char* input_arg;
    const char* base;
    const char* make_alias;  // shell command run in the folder first
    const char* refused;     // the output name in the message
    std::size_t files_made;  // name lines before the refusal
    const char* option = nullptr;  // given before the arguments
  };
  const std::vector<alias_case> cases = {
      {"same name", "song.001", "song", "", "song.001", 0},
      {"other spelling", "./song.001", "sub/../song", "&& mkdir sub",
       "sub/../song.001", 0},
      {"hard link", "cd.raw", "song", "&& ln cd.raw song.002", "song.002", 1},
      {"symbolic link", "cd.raw", "song", "&& ln -s cd.raw song.001", "song.001", 0},
      // With an option every output name is told from the input first.
      {"hard link, with an option", "cd.raw", "song", "&& ln cd.raw song.002", "song.002", 0,
       "--min-gap=1"},
      {"hard link in --dir", "cd.raw", "song", "&& mkdir d && ln cd.raw d/song.007",
       "d/song.007", 0, "--dir=d"},
  };
  const std::string input = audio(3, 1) + silence(1) + audio(3, 2);
  for (const auto& c : cases) {
    scratch_dir dir;
    const std::string stored = c.input_arg[0] == 'c' ? "cd.raw" : "song.001";
    write_file(dir / stored, input);
    ASSERT_EQ(run_shell("cd " + dir.path() + " && true " + c.make_alias), 0);
    files args = {c.input_arg, c.base};
    if (c.option != nullptr) args.insert(args.begin(), c.option);
    run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.err, std::string("won't overwrite the input file ") + c.refused + "\n")
        << c.what;
    EXPECT_EQ(r.out, name_lines(c.files_made)) << c.what;
    EXPECT_EQ(read_file(dir / stored), input) << c.what;
  }
}

TEST(Failures, FrameWriteFailureEndsTheRun) {
  scratch_dir dir;
  // 20 frames are 47,040 bytes. The first flush ends at 20,480, within the limit, and the second
  // would end at 40,960. The name line is already out by then.
  write_file(dir / "in.raw", audio(20));
  run_options limited;
  limited.file_size_limit = 30000;  // the second buffer flush crosses it
  run_result r = run_mutecut(dir.path(), {"in.raw", "song"}, limited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "song.001:\n");
  EXPECT_EQ(r.err, "write fails\n");
}

TEST(Failures, EveryCloseIsChecked) {
  // Each file fits in the stream buffer, so its bytes go out at the close.
  struct close_case {
    const char* what;
    std::string input;
    std::string names;
  };
  const std::vector<close_case> cases = {
      {"last file", audio(5), name_lines(1)},
      {"earlier file", audio(5, 1) + silence(1) + audio(5, 2), name_lines(1)},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", c.input);
    run_options limited;
    // Five frames are 11,760 bytes: too few to fill the 20,480-byte buffer, yet over this limit,
    // so the failure first shows at the close. In the second row it must stop the run before
    // song.002 is made.
    limited.file_size_limit = 5000;
    run_result r = run_mutecut(dir.path(), {"in.raw", "song"}, limited);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, c.names) << c.what;
    EXPECT_EQ(r.err, "write fails\n") << c.what;
    EXPECT_FALSE(exists(dir / "song.002")) << c.what;
  }
}

// An empty input is a success with one empty file, so a read error mistaken for the end would pass
// unnoticed without the status and message checked here.
TEST(Failures, ReadErrorIsNotTheEndOfTheInput) {
  // Reading this process's own memory from address 0 fails with EIO.
  scratch_dir dir;
  run_result r = run_mutecut(dir.path(), {"/proc/self/mem", "song"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "read fails\n");
}

// A failed write ends the run where it happens: the input is not read on
// to the end of the track.
TEST(Failures, NothingIsReadAfterAFailedWrite) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  for (bool wav : {false, true}) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(200));  // 23 reads of 20,480 bytes
    run_options traced;
    traced.file_size_limit = 30000;  // the second buffer of the file fails
    // With the signal ignored, a write past the limit returns an error instead of raising SIGXFSZ.
    traced.ignore_sigxfsz = true;
    // The -P filter keeps the trace to calls on the input, so reads of libraries and other files
    // are not counted below.
    traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace",
                      "-o", dir / "trace", "-P", dir / "in.raw", "-e", "trace=read",
                      "-e", "signal=none"};
    const run_result r = run_mutecut(dir.path(), {"in.raw", "t", wav ? "WAV" : "0"}, traced);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "write fails\n");
    std::istringstream lines(read_file(dir / "trace"));
    int reads = 0;
    for (std::string line; std::getline(lines, line);)
      reads += line.find("read(") != std::string::npos;
    // Three reads bring 61,440 bytes, enough to fill the second output buffer and meet the
    // failure. The bound leaves one read to spare, far below the 23 of a whole pass.
    EXPECT_LE(reads, 4) << read_file(dir / "trace");
  }
}

TEST(Streams, ReadsAndWritesUseTheFullStreamBuffer) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(40) + silence(1) + audio(30, 2));
  run_options traced;
  // LeakSanitizer, in a sanitizer build, cannot run under ptrace.
  traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
                    "/usr/bin/strace", "-o", dir / "trace", "-e",
                    "trace=openat,read,write", "-e", "signal=none"};
  run_result r = run_mutecut(dir.path(), {"in.raw", "song"}, traced);
  ASSERT_EQ(r.status, 0) << r.err;
  // Follow the descriptors that the input and the outputs are opened on.
  std::string input_fd = "-", output_fd = "-";
  int reads = 0, writes = 0, other = 0;
  std::istringstream lines(read_file(dir / "trace"));
  for (std::string line; std::getline(lines, line);) {
    // The result follows the last "= " of a trace line; lines without one, such as the exit
    // notice, are skipped. For an open, the result is the descriptor to follow.
    const std::size_t equals = line.rfind("= ");
    if (equals == std::string::npos) continue;
    const std::string result = line.substr(equals + 2);
    if (line.find("openat(AT_FDCWD, \"in.raw\"") == 0) input_fd = result;
    // The folder argument is left open here, as an output may be opened relative to a folder's
    // descriptor. The number is taken anew at each open, since the second file may get another
    // one.
    if (line.rfind("openat(", 0) == 0 && line.find(", \"song.") != std::string::npos)
      output_fd = result;
    // The last argument of read and write is the size asked for, not the size moved, so the short
    // read near the end of the input still counts as a full-buffer request.
    const std::size_t comma = line.rfind(", ");
    if (line.rfind("read(" + input_fd + ",", 0) == 0) {
      EXPECT_EQ(line.substr(comma + 2, 5), "20480") << line;
      ++reads;
    } else if (line.rfind("write(" + output_fd + ",", 0) == 0) {
      // Whole buffers, except each file's last bytes at its close.
      if (line.substr(comma + 2, 6) != "20480)") ++other;
      ++writes;
    }
  }
  EXPECT_EQ(reads, 10);  // 166,992 input bytes in 9 reads, then the end
  EXPECT_EQ(writes, 9);  // 4 + 1 for the first file, 3 + 1 for the second
  // One short write for each file: 94,080 bytes leave 12,160 after four buffers, and 70,560 leave
  // 9,120 after three.
  EXPECT_EQ(other, 2);
}

}  // namespace
}  // namespace test
