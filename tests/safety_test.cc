// End-to-end tests of how output files are made when another party shares
// the folder: links, folders and FIFOs at output names, names that cannot
// be deleted, a link race, file-size limits, and standard descriptors that
// the caller closed. The input and every link's target must stay whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

constexpr unsigned NOBODY = 65534;

bool is_regular(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True when the tests can drop a child to nobody and nobody can run the
// built tool (a build under a private home folder cannot be reached).
bool nobody_can_run() {
  if (geteuid() != 0) return false;
  const pid_t child = fork();
  if (child == 0)
    _exit(setgid(NOBODY) == 0 && setuid(NOBODY) == 0 && access(MUTECUT_BINARY, X_OK) == 0
              ? 0
              : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct hostile_name_case {
  const char* what;
  std::string prepare;   // shell commands run in the scratch folder first
  bool as_nobody;        // the run drops to nobody, who cannot write locked/
  files args;
  int status;
  std::string out;
  std::string err;
  std::string check;     // shell test that must hold afterwards
};

TEST(Safety, WhatStandsAtAnOutputName) {
  const std::string a = "test \"$(cat in.raw | od -An | md5sum)\" = \"$(od -An < t.001 | md5sum)\"";
  const std::string victim_whole = "test \"$(cat victim)\" = untouched";
  const std::vector<hostile_name_case> cases = {
      {"a link to the input", "ln -s in.raw t.001", false, {"in.raw", "t"}, 255, "",
       "won't overwrite the input file t.001\n", "test -L t.001 && test -s in.raw"},
      {"a link to a file elsewhere is replaced, its target untouched", "ln -s victim t.001",
       false, {"in.raw", "t"}, 0, "t.001:\n", "", "test ! -L t.001 && " + a + " && " + victim_whole},
      {"a link to a missing file", "ln -s nothing t.001", false, {"in.raw", "t"}, 0, "t.001:\n",
       "", "test ! -e nothing && test ! -L t.001 && " + a},
      {"a folder", "mkdir t.001", false, {"in.raw", "t"}, 255, "", "can't open t.001\n",
       "test -d t.001"},
      {"a FIFO that can be deleted is replaced", "mkfifo t.001", false, {"in.raw", "t"}, 0,
       "t.001:\n", "", "test -f t.001 && " + a},
      {"a link that cannot be deleted", "ln -s ../victim locked/t.001", true,
       {"in.raw", "locked/t"}, 255, "", "can't open locked/t.001\n",
       "test -L locked/t.001 && " + victim_whole},
      {"a link to the input that cannot be deleted", "ln -s ../in.raw locked/t.001", true,
       {"in.raw", "locked/t"}, 255, "", "won't overwrite the input file locked/t.001\n",
       "test -s in.raw"},
      {"a FIFO that cannot be deleted", "mkfifo -m 666 locked/t.001", true,
       {"in.raw", "locked/t"}, 255, "", "can't open locked/t.001\n", "test -p locked/t.001"},
      {"a device that cannot be deleted", "ln -s /dev/null locked/t.001", true,
       {"in.raw", "locked/t"}, 255, "", "can't open locked/t.001\n", "test -L locked/t.001"},
      {"a regular file of our own that cannot be deleted is written, cut to the output",
       "head -c 9000 /dev/urandom > locked/t.001 && chown 65534 locked/t.001", true,
       {"in.raw", "locked/t"}, 0, "locked/t.001:\n", "",
       "test \"$(od -An < locked/t.001 | md5sum)\" = \"$(od -An < in.raw | md5sum)\""},
      {"another user's file that cannot be deleted is not written", "echo old > locked/t.001 && "
       "chmod 666 locked/t.001", true, {"in.raw", "locked/t"}, 255, "",
       "can't open locked/t.001\n", "test \"$(cat locked/t.001)\" = old"},
      {"another user's file in a sticky folder is not written", "mkdir -m 1777 sticky && "
       "echo old > sticky/t.001 && chmod 666 sticky/t.001", true, {"in.raw", "sticky/t"}, 255,
       "", "can't open sticky/t.001\n", "test \"$(cat sticky/t.001)\" = old"},
  };
  const bool as_nobody = nobody_can_run();
  for (const auto& c : cases) {
    if (c.as_nobody && !as_nobody) {
      std::printf("skipped, needs root and a tool that nobody can run: %s\n", c.what);
      continue;
    }
    scratch_dir dir;
    write_file(dir / "in.raw", audio(3));
    write_file(dir / "victim", "untouched");
    ASSERT_EQ(run_shell("cd " + dir.path() + " && chmod 755 . && chmod 666 victim && "
                        "chmod 644 in.raw && mkdir locked && " + c.prepare +
                        " && chmod 755 locked"),
              0)
        << c.what;
    run_options options;
    options.run_as_uid = c.as_nobody ? NOBODY : 0;
    run_result r = run_mutecut(dir.path(), c.args, options);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(run_shell("cd " + dir.path() + " && " + c.check), 0) << c.what;
    EXPECT_EQ(read_file(dir / "in.raw"), audio(3)) << c.what;
  }
}

// Plants links at the output names in `dir` until killed, in sweeps that
// start after a pause of up to `pause_us`, so that some runs slip through.
pid_t start_link_racer(const std::string& dir, const std::string& target, int names,
                       unsigned pause_us) {
  const pid_t racer = fork();
  if (racer != 0) return racer;
  for (unsigned sweep = 1;; ++sweep) {
    if (pause_us != 0) usleep(sweep * 7919 % pause_us);
    for (int i = 1; i <= names; ++i)
      (void)!symlink(target.c_str(), (dir + "/" + output_name("t", false, i)).c_str());
  }
}

TEST(Safety, LinksPlantedInARaceAreNeverFollowed) {
  const int tracks = 20;
  std::string input;
  for (int i = 0; i < tracks; ++i) input += audio(1, i) + silence(1);
  const expected_split expected = expect_split(input, false);
  int failed_runs = 0;
  for (int run = 0; run < 120; ++run) {
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    write_file(dir / "victim", "untouched");
    const std::string target = run % 2 == 0 ? "victim" : "in.raw";
    const pid_t racer = start_link_racer(dir.path(), target, tracks + 1, run % 3 * 1500);
    const run_result r = run_mutecut(dir.path(), {"in.raw", "t"});
    kill(racer, SIGKILL);
    waitpid(racer, nullptr, 0);
    const std::string what = "run " + std::to_string(run) + ": " + r.err;
    ASSERT_EQ(read_file(dir / "in.raw"), input) << what;
    ASSERT_EQ(read_file(dir / "victim"), "untouched") << what;
    std::size_t whole = expected.files.size();
    if (r.status != 0) {
      ++failed_runs;
      ASSERT_EQ(r.status, 255) << what;
      const bool known = r.err.rfind("can't open t.", 0) == 0 ||
                         r.err.rfind("won't overwrite the input file t.", 0) == 0;
      ASSERT_TRUE(known) << what;
      whole = r.out.size() / std::string("t.001:\n").size();
    }
    for (std::size_t i = 0; i < whole; ++i) {
      const std::string name = dir / output_name("t", false, static_cast<int>(i + 1));
      ASSERT_TRUE(is_regular(name)) << what << name;
      ASSERT_TRUE(read_file(name) == expected.files[i]) << what << name;
    }
  }
  std::printf("%d of 120 runs met a planted link\n", failed_runs);
}

TEST(Safety, FileSizeLimitIsAWriteFailureNotASignal) {
  for (bool wav : {false, true}) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(5));
    run_options limited;
    limited.file_size_limit = 5000;
    limited.ignore_sigxfsz = false;
    run_result r = run_mutecut(dir.path(), {"in.raw", "t", wav ? "WAV" : "0"}, limited);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "write fails\n");
  }
  // The same through a shell's ulimit.
  scratch_dir dir;
  write_file(dir / "in.raw", audio(20));
  std::string out;
  run_shell("cd " + dir.path() + " && (ulimit -f 5; trap - XFSZ; " MUTECUT_BINARY
            " in.raw x 2>&1; echo status $?)", &out);
  EXPECT_EQ(out, "x.001:\nwrite fails\nstatus 255\n");
}

TEST(Safety, ClosedStandardDescriptorsAreNeverTakenByFiles) {
  struct closed_case {
    const char* redirections;
    const char* said;    // what reached the log, if a stream was left open
    int status;
    bool first_file_whole;  // else it is empty: the run stopped at its name line
  };
  const std::vector<closed_case> cases = {
      {"<&-", "t.001:\nt.002:\n", 0, true},
      {">&- 2>log", "write fails\n", 255, false},
      {"2>&- >log", "t.001:\nt.002:\n", 0, true},
      {"<&- >&- 2>log", "write fails\n", 255, false},
      {"<&- 2>&- >log", "t.001:\nt.002:\n", 0, true},
      {">&- 2>&-", "", 255, false},
      {"<&- >&- 2>&-", "", 255, false},
  };
  const std::string first = audio(3, 1), second = audio(2, 2);
  for (bool wav : {false, true}) {
    for (const auto& c : cases) {
      scratch_dir dir;
      write_file(dir / "in.raw", first + silence(1) + second);
      std::string status;
      run_shell("cd " + dir.path() + " && { " MUTECUT_BINARY " in.raw t " +
                    (wav ? "WAV " : "") + c.redirections + "; echo $? > status; } 2>/dev/null",
                &status);
      const std::string what = std::string(c.redirections) + (wav ? " WAV" : "");
      EXPECT_EQ(read_file(dir / "status"), std::to_string(c.status) + "\n") << what;
      std::string said = c.said;
      if (wav && said.find("t.001") != std::string::npos) said = "t001.wav:\nt002.wav:\n";
      if (exists(dir / "log")) {
        EXPECT_EQ(read_file(dir / "log"), said) << what;
      }
      const std::string name = dir / output_name("t", wav, 1);
      std::string expected = c.first_file_whole ? first : "";
      if (wav && c.first_file_whole)
        expected = our_header(static_cast<std::uint32_t>(first.size())) + first;
      EXPECT_TRUE(read_file(name) == expected) << what << ": " << read_file(name).size();
    }
  }
}

}  // namespace
}  // namespace test
