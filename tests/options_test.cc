// End-to-end tests of the options: help and version, "-" for standard input,
// "--" and both spellings of values, --dir, and every refusal of a command
// line, which must come before anything is opened or made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

const std::string SEE_HELP = " (see mutecut --help)\n";

TEST(Options, HelpAndVersionGoToStandardOutput) {
  scratch_dir dir;
  run_result help = run_mutecut(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // The release, the usage text, then every option.
  EXPECT_EQ(help.out.find("\nmutecut " MUTECUT_VERSION "\n\nsplit file on digital silence"), 0u);
  for (const char* option : {"--min-gap=N", "--threshold=N", "--gaps=MODE", "--dir=DIR",
                             "--list", "--cue=FILE", "--print-done", "--null", "--atomic",
                             "--no-clobber", "--help", "--version"})
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option;

  run_result version = run_mutecut(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, "mutecut " MUTECUT_VERSION "\n");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// Each option's text starts in one column, at least two blanks after the
// option, and so do its continuation lines; no line is wider than a
// terminal's 80 columns but the usage line. Read by Python, not by us.
TEST(Options, HelpTextIsAligned) {
  if (run_shell("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::string out;
  const int status = run_shell(
      MUTECUT_BINARY " --help | python3 " MUTECUT_SOURCE_DIR "/tests/help_layout.py", &out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
}

TEST(Options, HelpIntoAClosedPipeIsAFailure) {
  if (run_shell("test -w /dev/full") != 0) GTEST_SKIP() << "no /dev/full";
  std::string out;
  run_shell(MUTECUT_BINARY " --help >/dev/full 2>&1; echo $?", &out);
  EXPECT_EQ(out, "255\n");
}

// A command line that must be refused: status 255, one line, nothing made.
struct refusal_case {
  files args;
  std::string err;
};

TEST(Options, RefusalsComeBeforeAnythingIsOpened) {
  const std::vector<refusal_case> cases = {
            // The wiring only: each message's text is the unit table's.
      {{"in.raw", "t", "--wav"}, "unknown option --wav" + SEE_HELP},
      {{"in.raw", "t", "--threshold", "40000"},
       "bad value for --threshold: 40000" + SEE_HELP + "--threshold must be 0 to 32767\n"},
      {{"--dir=a", "--dir=b", "in.raw", "t"}, "--dir given twice with different values" + SEE_HELP},
      {{"--dir=out", "in.raw", "t", "-5"}, "frame count must be 0 to 32767: -5\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(2));
    run_result r = run_mutecut(dir.path(), c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 255) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(list_dir(dir.path()), files{"in.raw"}) << what;
  }
}

// A command line that must split `input` as the model says.
struct accepted_case {
  files args;
  run_request asked;
  model_rules rules;
};

TEST(Options, EveryOptionAloneAndCombined) {
  const std::string input = silence(2) + audio(3, 1) + silence(1) + audio(2, 2) +
                            silence(3) + audio(4, 3) + silence(1);
  auto asked = [](bool wav, int count, const char* folder, bool dry) {
    run_request s;
    s.wav = wav;
    s.count = count;
    s.folder = folder;
    s.dry_run = dry;
    return s;
  };
  const std::vector<accepted_case> cases = {
      {{"in.raw", "t"}, asked(false, 0, "", false), {}},
      {{"--min-gap=2", "in.raw", "t"}, asked(false, 0, "", false), {2, 0, "drop"}},
      {{"in.raw", "--min-gap", "3", "t"}, asked(false, 0, "", false), {3, 0, "drop"}},
      {{"--threshold=5", "in.raw", "t"}, asked(false, 0, "", false), {1, 5, "drop"}},
      {{"--gaps", "append", "in.raw", "t", "W"}, asked(true, 0, "", false), {1, 0, "append"}},
      {{"in.raw", "t", "2", "--gaps=prepend"}, asked(false, 2, "", false), {1, 0, "prepend"}},
      {{"--dir=out", "in.raw", "t"}, asked(false, 0, "out", false), {}},
      {{"--dir", "a/b/c", "in.raw", "t", "WAV", "1"}, asked(true, 1, "a/b/c", false), {}},
      {{"--list", "in.raw", "t"}, asked(false, 0, "", true), {}},
      {{"--list", "--dir=out", "in.raw", "t", "WAV", "2"}, asked(true, 2, "out", true), {}},
      {{"--min-gap=2", "--gaps=append", "--threshold=1", "--dir=o", "in.raw", "t", "W", "3"},
       asked(true, 3, "o", false), {2, 1, "append"}},
      {{"--gaps=drop", "in.raw", "--gaps=drop", "t"}, asked(false, 0, "", false), {}},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    files others = {"in.raw"};
    if (!c.asked.folder.empty() && !c.asked.dry_run)
      others.push_back(c.asked.folder.substr(0, c.asked.folder.find('/')));
    const run_result r = run_mutecut(dir.path(), c.args);
    EXPECT_EQ(check_complete_run(dir.path(), c.asked, expect_split(input, c.asked.wav, c.rules),
                                 r, others),
              "")
        << ::testing::PrintToString(c.args);
  }
}

TEST(Options, DashIsStandardInputAndDoubleDashEndsOptions) {
  const std::string input = audio(2, 1) + silence(1) + audio(1, 2);
  // "-" reads the pipe, WAV probe included.
  for (bool wav : {false, true}) {
    scratch_dir dir;
    run_options piped;
    piped.stdin_is_pipe = true;
    piped.stdin_bytes = wav ? our_header(0) + input : input;
    piped.pipe_chunk = 1000;
    run_request asked;
    asked.wav = wav;
    EXPECT_EQ(check_complete_run(dir.path(), asked, expect_split(piped.stdin_bytes, wav),
                                 run_mutecut(dir.path(), {"-", "t", wav ? "WAV" : "0"}, piped),
                                 {}),
              "");
  }
  // After "--" a name that starts with "--" is a file.
  scratch_dir dir;
  write_file(dir / "--odd", input);
  run_request asked;
  asked.base = "--t";
  EXPECT_EQ(check_complete_run(dir.path(), asked, expect_split(input, false),
                               run_mutecut(dir.path(), {"--", "--odd", "--t"}), {"--odd"}),
            "");
}

TEST(Options, DirIsMadeWithItsParentsAndNothingIsLostOnAFileInTheWay) {
  const std::string input = audio(2, 1) + silence(1) + audio(1, 2);
  scratch_dir dir;
  write_file(dir / "in.raw", input);
  // An absolute path past 200 characters, with missing parents.
  std::string deep = dir.path();
  for (int i = 0; i < 4; ++i) deep += "/" + std::string(50, 'a' + i);
  run_result r = run_mutecut(dir.path(), {"--dir=" + deep, "in.raw", "t", "WAV"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, deep + "/t001.wav:\n" + deep + "/t002.wav:\n");
  EXPECT_EQ(read_file(deep + "/t002.wav").substr(44), audio(1, 2));

  // A file where the folder should be is refused and left alone.
  write_file(dir / "taken", "keep me");
  for (const char* folder : {"taken", "taken/sub"}) {
    r = run_mutecut(dir.path(), {"--dir", folder, "in.raw", "t"});
    EXPECT_EQ(r.status, 255) << folder;
    EXPECT_EQ(r.out, "") << folder;
    EXPECT_EQ(check_failure_lines(r.err, {"--dir"}, std::string("can't make folder ") + folder + "\n",
                                  "taken: Not a directory\n"),
              "");
    EXPECT_EQ(read_file(dir / "taken"), "keep me");
  }
  // A trailing slash adds no second one to the names.
  r = run_mutecut(dir.path(), {"--dir=out/", "in.raw", "t"});
  EXPECT_EQ(r.out, "out/t.001:\nout/t.002:\n");
  // Folders are made for everyone to enter, as far as the umask lets them.
  for (const mode_t mask : {022, 027, 077}) {
    const mode_t before = umask(mask);
    const std::string nd = "nd" + std::to_string(mask);
    r = run_mutecut(dir.path(), {"--dir=" + nd + "/disc1", "in.raw", "t"});
    umask(before);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& made : {nd, nd + "/disc1"}) {
      struct stat info;
      ASSERT_EQ(stat((dir / made).c_str(), &info), 0) << made;
      EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask) << made;
    }
  }
}

TEST(Options, WavNameRuleCountsTheBaseAloneWithDir) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(1));
  run_result r = run_mutecut(dir.path(), {"--dir=out/disc1", "in.raw", "trk01", "WAV"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "out/disc1/trk01001.wav:\n");
  r = run_mutecut(dir.path(), {"--dir=out/disc1", "in.raw", "trk001", "WAV"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "output name too long for WAV - max. 5 chars.\n"
                   "trk001: 6 bytes, and WAV mode takes at most 5\n");
}

TEST(Options, BatchExampleOfTheReadme) {
  scratch_dir dir;
  std::string out;
  ASSERT_EQ(run_shell("sh " MUTECUT_SOURCE_DIR "/tests/batch_test.sh " MUTECUT_BINARY " " +
                          dir.path() + " 2>&1",
                      &out),
            0)
      << out;
}

}  // namespace
}  // namespace test
