// End-to-end tests of how output files are made when another party shares
// the folder: links, folders and FIFOs at output names, names that cannot
// be deleted, a link race, file-size limits, and standard descriptors that
// the caller closed. The input and every link's target must stay whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool is_regular(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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
  // Whether --atomic, which checks the name before it makes a temporary
  // file beside it, gives the same lines and files.
  bool atomic_alike = false;
  bool as_root = false;  // the run is root's, whom no folder's rights hold back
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
      {"another user's file in a folder that cannot be written is not written",
       "echo old > locked/t.001 && chmod 666 locked/t.001", true, {"in.raw", "locked/t"}, 255, "",
       "can't open locked/t.001\n", "test \"$(cat locked/t.001)\" = old", true},
      {"root replaces another user's file in that user's sticky folder",
       "mkdir -m 1777 sticky && echo old > sticky/t.001 && chown 65534 sticky sticky/t.001", false,
       {"in.raw", "sticky/t"}, 0, "sticky/t.001:\n", "",
       "test \"$(od -An < sticky/t.001 | md5sum)\" = \"$(od -An < in.raw | md5sum)\"", true, true},
      {"root replaces another user's file in a folder of its own without write permission",
       "echo old > locked/t.001 && chown 65534 locked/t.001 && chmod 555 locked", false,
       {"in.raw", "locked/t"}, 0, "locked/t.001:\n", "",
       "test \"$(od -An < locked/t.001 | md5sum)\" = \"$(od -An < in.raw | md5sum)\"", true, true},
      {"a sheet in a folder that cannot be written is refused before any file", "", true,
       {"--cue=locked/a.cue", "in.raw", "t"}, 255, "", "can't write the cue sheet locked/a.cue\n",
       "test ! -e t.001 && test ! -e locked/a.cue", true},
  };
  const bool as_nobody = nobody_can_run();
  for (const auto& c : cases) {
    if (c.as_nobody && !as_nobody) {
      std::printf("skipped, needs root and a tool that nobody can run: %s\n", c.what);
      continue;
    }
    if (c.as_root && geteuid() != 0) {
      std::printf("skipped, needs root: %s\n", c.what);
      continue;
    }
    for (const char* mode : {"", "--list", "--atomic"}) {
      if (mode == std::string("--atomic") && !c.atomic_alike) continue;
      const std::string what = std::string(c.what) + " " + mode;
      scratch_dir dir;
      write_file(dir / "in.raw", audio(3));
      write_file(dir / "victim", "untouched");
      ASSERT_EQ(run_shell("cd " + dir.path() + " && chmod 755 . && chmod 666 victim && "
                          "chmod 644 in.raw && mkdir locked && chmod 755 locked && " +
                          (c.prepare.empty() ? "true" : c.prepare)),
                0)
          << what;
      run_options options;
      options.run_as_uid = c.as_nobody ? NOBODY : 0;
      files args = c.args;
      if (*mode != '\0') args.insert(args.begin(), mode);
      run_result r = run_mutecut(dir.path(), args, options);
      // A dry run refuses what the real run refuses, and writes nothing.
      const bool dry_run = mode == std::string("--list");
      EXPECT_EQ(r.status, c.status) << what;
      if (!dry_run) {
        EXPECT_EQ(r.out, c.out) << what;
      } else if (c.status == 0) {
        EXPECT_NE(r.out.find("\n" + c.out.substr(0, c.out.size() - 2) + "\t"), std::string::npos)
            << what;
      }
      // The fixed line alone, or (with an option) followed by its cause.
      EXPECT_TRUE(r.err == c.err || check_failure_lines(r.err, args, c.err).empty())
          << what << ": " << r.err;
      if (!dry_run) {
        EXPECT_EQ(run_shell("cd " + dir.path() + " && " + c.check), 0) << what;
      }
      EXPECT_EQ(read_file(dir / "in.raw"), audio(3)) << what;
    }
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

// A name that is back after its delete, as a hard link planted between the
// delete and the create would be: the create is exclusive, so the file
// linked there is never opened. strace makes the delete report success
// without deleting, which puts the link there at exactly that moment.
TEST(Safety, AHardLinkAtTheNameAfterItsDeleteIsNeverOpened) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(3));
  write_file(dir / "victim", "untouched");
  ASSERT_EQ(run_shell("cd " + dir.path() + " && ln victim t.001"), 0);
  run_options traced;
  traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-o",
                    "/dev/null", "-e", "trace=unlinkat", "-e", "inject=unlinkat:retval=0"};
  const run_result r = run_mutecut(dir.path(), {"in.raw", "t"}, traced);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "can't open t.001\n");
  EXPECT_EQ(read_file(dir / "victim"), "untouched");
  EXPECT_EQ(read_file(dir / "in.raw"), audio(3));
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
    const char* input;
    const char* redirections;
    const char* said;    // what reached the log, if a stream was left open
    int status;
    bool first_file_whole;  // else it is empty: the run stopped at its name line
  };
  const std::vector<closed_case> cases = {
            {"in.raw", "<&-", "t.001:\nt.002:\n", 0, true},
      {"in.raw", ">&- 2>log", "write fails\n", 255, false},
      {"in.raw", "2>&- >log", "t.001:\nt.002:\n", 0, true},
      {"in.raw", "<&- >&- 2>log", "write fails\n", 255, false},
      {"in.raw", "<&- 2>&- >log", "t.001:\nt.002:\n", 0, true},
      {"in.raw", ">&- 2>&-", "", 255, false},
      {"in.raw", "<&- >&- 2>&-", "", 255, false},
      // Standard input in use: the output must take neither 1 nor 2.
      {"-", "<in.raw >&- 2>&-", "", 255, false},
      {"-", "<in.raw 2>&- >log", "t.001:\nt.002:\n", 0, true},
  };
  const std::string first = audio(3, 1), second = audio(2, 2);
  for (bool wav : {false, true}) {
    for (const auto& c : cases) {
      scratch_dir dir;
      write_file(dir / "in.raw", first + silence(1) + second);
      std::string status;
      run_shell("cd " + dir.path() + " && { " MUTECUT_BINARY " " + c.input + " t " +
                    (wav ? "WAV " : "") + c.redirections + "; echo $? > status; } 2>/dev/null",
                &status);
            const std::string what =
          std::string(c.input) + " " + c.redirections + (wav ? " WAV" : "");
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

// The sheet inside a --dir that the run has yet to make, under spellings
// that all lead to the same folder: refused, real run or dry, before any
// file is made.
TEST(Safety, SheetOverAnOutputInAFolderThatDoesNotExistYet) {
  for (const char* spelled : {"out/t.001", "out/./t.001", "out//t.001", "x/../out/t.001"}) {
    for (bool wav : {false, true}) {
      for (bool dry_run : {false, true}) {
        scratch_dir dir;
        write_file(dir / "in.raw", audio(2) + silence(1) + audio(2, 2));
        ASSERT_EQ(run_shell("mkdir " + (dir / "x")), 0);
        std::string cue = spelled;
        if (wav) cue.replace(cue.size() - 5, 5, "t001.wav");
        files args = {"--dir=./out", "--cue=" + cue, "in.raw", "t"};
        if (wav) args.push_back("WAV");
        if (dry_run) args.insert(args.begin(), "--list");
        const run_result r = run_mutecut(dir.path(), args);
        const std::string what = cue + (dry_run ? " --list" : "");
        EXPECT_EQ(r.status, 255) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, "won't write the cue sheet over " + cue + "\n") << what;
        // The folder was made for the sheet's check, and holds nothing.
        EXPECT_EQ(list_dir(dir / "out"), files{}) << what;
      }
    }
  }
}

// Starts a run on a slow pipe, waits for its first name line, calls
// `swap`, then lets the run finish.
run_result swap_after_first_file(const scratch_dir& dir, const files& args,
                                 const std::string& input, const std::string& first_line,
                                 const std::string& swap) {
  run_options piped;
  piped.stdin_is_pipe = true;
  child_process child = start_mutecut(dir.path(), args, piped);
  // Enough for the first file to be made, not for the run to end.
  const std::size_t head = 3 * FRAME;
  if (write(child.in, input.data(), head) != static_cast<ssize_t>(head)) return {};
  std::string said;
  char chunk[256];
  while (said.find(first_line) == std::string::npos) {
    const ssize_t got = read(child.out, chunk, sizeof chunk);
    if (got <= 0) break;
    said.append(chunk, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(run_shell("cd " + dir.path() + " && " + swap), 0) << swap;
  piped.stdin_bytes = input.substr(head);
  run_result r = finish_child(child, piped);
  r.out = said + r.out;
  return r;
}

TEST(Safety, FolderSwappedForALinkMidRunChangesNothingOutside) {
  const std::string input = audio(4, 1) + silence(1) + audio(3, 2) + silence(1) + audio(2, 3);
  const expected_split expected = expect_split(input, false);
  {
    scratch_dir dir;
    ASSERT_EQ(run_shell("cd " + dir.path() + " && mkdir other && echo theirs > other/t.002 && "
                        "echo theirs > other/t.003"),
              0);
    const run_result r = swap_after_first_file(dir, {"--dir=out", "-", "t"}, input,
                                               "out/t.001:\n", "mv out held && ln -s other out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "other/t.002"), "theirs\n");
    EXPECT_EQ(read_file(dir / "other/t.003"), "theirs\n");
    // Every file went to the folder that was opened.
    for (int i = 1; i <= 3; ++i)
      EXPECT_TRUE(read_file(dir / ("held/" + output_name("t", false, i))) ==
                  expected.files[static_cast<std::size_t>(i - 1)])
          << i;
  }
  {
    // The sheet's folder swapped for a link to the input's folder: the
    // sheet lands in the folder that was opened, never over the input.
    scratch_dir dir;
    ASSERT_EQ(run_shell("mkdir " + (dir / "c")), 0);
    const run_result r = swap_after_first_file(dir, {"--cue=c/in.raw", "-", "t"}, input,
                                               "t.001:\n", "mv c held && ln -s . c");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "held/in.raw").substr(0, 15), "FILE \"-\" BINARY");
    EXPECT_FALSE(exists(dir / "in.raw"));
  }
}

// Swaps the folder `out` with `link`, a link to `elsewhere`, in one step.
bool exchange_out_and_link(const std::string& dir) {
  return renameat2(AT_FDCWD, (dir + "/out").c_str(), AT_FDCWD, (dir + "/link").c_str(),
                   RENAME_EXCHANGE) == 0;
}

// Swaps `out` for the link and back, until killed; counts its swaps in
// `swaps`.
pid_t start_folder_swapper(const std::string& dir, unsigned pause_us, volatile int* swaps) {
  const pid_t swapper = fork();
  if (swapper != 0) return swapper;
  for (unsigned round = 1;; ++round) {
    usleep(round * 7919 % pause_us);
    if (!exchange_out_and_link(dir)) continue;
    ++*swaps;
    usleep(round * 104729 % pause_us);
    exchange_out_and_link(dir);
  }
}

TEST(Safety, FolderSwapsInARaceChangeNothingOutsideTheOpenedFolder) {
  const int tracks = 12;
  std::string input;
  for (int i = 0; i < tracks; ++i) input += audio(2, i) + silence(1);
  const expected_split expected = expect_split(input, false);
  volatile int* swaps = static_cast<volatile int*>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(swaps, MAP_FAILED);
  int met = 0;
  for (int run = 0; run < 120; ++run) {
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    ASSERT_EQ(run_shell("cd " + dir.path() + " && mkdir out elsewhere && ln -s elsewhere link && "
                        "echo theirs > elsewhere/t.001 && ln -s ../in.raw out/t.002"),
              0);
    const int before = *swaps;
    const pid_t swapper = start_folder_swapper(dir.path(), 400 + run % 5 * 300, swaps);
    const run_result r = run_mutecut(dir.path(), {"--dir=out", "in.raw", "t"});
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    if (*swaps != before) ++met;
    struct stat out;
    if (lstat((dir / "out").c_str(), &out) == 0 && S_ISLNK(out.st_mode)) {
      ASSERT_TRUE(exchange_out_and_link(dir.path()));
    }
    const std::string what = "run " + std::to_string(run) + ": " + r.err;
    ASSERT_EQ(read_file(dir / "in.raw"), input) << what;
    // The link at an output name pointed at the input: refused before the
    // first file, or deleted.
    ASSERT_TRUE(r.status == 0 || r.err == "won't overwrite the input file out/t.002\n")
        << what;
    // Either the real folder or, when the link stood at the open, the other
    // one holds the run's files; nothing else changed.
    const bool opened_elsewhere = read_file(dir / "elsewhere/t.001") != "theirs\n";
    const std::string held = opened_elsewhere ? "elsewhere" : "out";
    const std::string spared = opened_elsewhere ? "out" : "elsewhere";
    if (!opened_elsewhere) {
      ASSERT_EQ(list_dir(dir / spared), files{"t.001"}) << what;
    }
    const std::size_t whole = r.status == 0 ? expected.files.size() : 0;
    for (std::size_t i = 0; i < whole; ++i)
      ASSERT_TRUE(read_file(dir / (held + "/" + output_name("t", false, static_cast<int>(i + 1)))) ==
                  expected.files[i])
          << what << " file " << i + 1;
  }
  std::printf("%d of 120 runs met a folder swap\n", met);
  EXPECT_GT(met, 0);
}

TEST(Safety, StandardStreamsThatCannotServeAreRefused) {
  struct stream_case {
    const char* command;  // after the tool's path, run in the scratch folder
    std::string err;
    const char* check;    // shell test that must hold afterwards
  };
  const std::vector<stream_case> cases = {
      {"- t <&-", "can't open -\n", "test \"$(cat t.001)\" = OLD"},
      {"--list - t <&-", "can't open -\nstandard input: Bad file descriptor\n",
       "test \"$(cat t.001)\" = OLD"},
      {"in.raw t >> in.raw", "won't overwrite the input file in.raw\n", "cmp in.raw copy"},
      {"in.raw t 2 >> in.raw", "won't overwrite the input file in.raw\n", "cmp in.raw copy"},
      {"--list in.raw t >> in.raw", "won't overwrite the input file in.raw\n", "cmp in.raw copy"},
      {"- t WAV 2 < in.raw >> in.raw", "won't overwrite the input file -\n", "cmp in.raw copy"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(2));
    write_file(dir / "copy", audio(2));
    write_file(dir / "t.001", "OLD\n");
    std::string said;
    run_shell("cd " + dir.path() + " && { " MUTECUT_BINARY " " + c.command +
                  "; echo $?; } 2>&1",
              &said);
    EXPECT_EQ(said, c.err + "255\n") << c.command;
    EXPECT_EQ(run_shell("cd " + dir.path() + " && " + c.check), 0) << c.command;
    EXPECT_EQ(list_dir(dir.path()), (files{"copy", "in.raw", "t.001"})) << c.command;
  }
}

// The dry run gives the status and message the real run gives, for what
// stands in the way of its folders and names.
TEST(Safety, DryRunRefusesWhatTheRealRunRefuses) {
  struct layout_case {
    const char* what;
    std::string prepare;
    files args;
    int status;
    std::string err;
    bool as_nobody = false;  // the run drops to nobody, who cannot write ro/ or another's sheet
    std::string check;       // shell test that must hold afterwards
    std::string cleanup;     // shell commands run after the check
  };
  const std::string no_output = "! ls | grep -q '^t[.0-9]'";
  const std::vector<layout_case> cases = {
      {"a folder nobody can write", "mkdir -m 555 ro", {"--dir=ro", "in.raw", "t"}, 255,
       "can't open ro/t.001\n", true, "test -z \"$(ls ro)\"", ""},
      {"a folder nobody can write, --atomic", "mkdir -m 555 ro", {"--atomic", "--dir=ro", "in.raw", "t"},
       255, "can't open ro/t.001\n", true, "test -z \"$(ls -A ro)\"", ""},
      {"a folder nobody can write, --flac", "mkdir -m 555 ro", {"--flac", "--dir=ro", "in.raw", "t"},
       255, "can't open ro/t001.flac\n", true, "test -z \"$(ls -A ro)\"", ""},
      {"another user's sheet in a sticky folder",
       "mkdir -m 1777 sticky && echo old > sticky/a.cue && chmod 666 sticky/a.cue",
       {"--cue=sticky/a.cue", "in.raw", "t"}, 255, "can't write the cue sheet sticky/a.cue\n", true,
       no_output + " && test \"$(cat sticky/a.cue)\" = old", ""},
      {"a read-only file system", "mkdir ro && mount -t tmpfs -o ro none ro",
       {"--atomic", "--dir=ro", "in.raw", "t"}, 255, "can't open ro/t.001\n", false,
       "test -z \"$(ls -A ro)\"", "umount ro"},
      {"a file in the way of --dir", "touch f", {"--dir=f", "in.raw", "t"}, 255,
       "can't make folder f\n", false, "", ""},
      {"a file in the way of a parent", "touch f", {"--dir=f/g", "in.raw", "t"}, 255,
       "can't make folder f/g\n", false, "", ""},
      {"a folder at an output name", "mkdir t.002", {"in.raw", "t"}, 255, "can't open t.002\n", false, "", ""},
      {"a folder at an output name in --dir", "mkdir -p d/t002.wav", {"--dir=d", "in.raw", "t", "W"},
       255, "can't open d/t002.wav\n", false, "", ""},
      {"a folder at an output name, --flac", "mkdir t002.flac", {"--flac", "--jobs=1", "in.raw", "t"}, 255,
       "can't open t002.flac\n", false, "test ! -e t001.flac", ""},
      {"OUTFILE's folder is missing", "", {"in.raw", "gone/t"}, 255, "can't open gone/t.001\n", false, "", ""},
      {"the sheet in a --dir that does not exist yet", "", {"--dir=new", "--cue=new/a.cue",
       "in.raw", "t"}, 0, "", false, "", ""},
      {"the sheet's folder is missing", "", {"--cue=gone/a.cue", "in.raw", "t"}, 255,
       "can't write the cue sheet gone/a.cue\n", false, "", ""},
      {"the sheet's folder is a file", "touch f", {"--cue=f/a.cue", "in.raw", "t"}, 255,
       "can't write the cue sheet f/a.cue\n", false, "", ""},
      {"the sheet is a folder", "mkdir a.cue", {"--cue=a.cue", "in.raw", "t"}, 255,
       "can't write the cue sheet a.cue\n", false, "", ""},
      {"the sheet has no name", "mkdir s", {"--cue=s/", "in.raw", "t"}, 255,
       "can't write the cue sheet s/\n", false, "", ""},
  };
  const bool as_nobody = nobody_can_run();
  for (const auto& c : cases) {
    if ((c.as_nobody && !as_nobody) || (!c.cleanup.empty() && geteuid() != 0)) {
      std::printf("skipped, needs root and a tool that nobody can run: %s\n", c.what);
      continue;
    }
    for (bool dry_run : {true, false}) {
      scratch_dir dir;
      write_file(dir / "in.raw", audio(2) + silence(1) + audio(2, 2));
      if (run_shell("cd " + dir.path() + " && chmod 777 . && chmod 644 in.raw " +
                    (c.prepare.empty() ? "" : "&& " + c.prepare)) != 0) {
        std::printf("skipped, could not be set up here: %s\n", c.what);
        break;
      }
      files args = c.args;
      if (dry_run) args.insert(args.begin(), "--list");
      run_options options;
      options.run_as_uid = c.as_nobody ? NOBODY : 0;
      const run_result r = run_mutecut(dir.path(), args, options);
      const std::string what = std::string(c.what) + (dry_run ? " --list" : "");
      EXPECT_EQ(r.status, c.status) << what;
      if (c.status == 0) {
        EXPECT_EQ(r.err, "") << what;
      } else {
        EXPECT_EQ(check_failure_lines(r.err, args, c.err), "") << what;
      }
      if (!c.check.empty()) {
        EXPECT_EQ(run_shell("cd " + dir.path() + " && " + c.check), 0) << what;
      }
      if (!c.cleanup.empty()) run_shell("cd " + dir.path() + " && " + c.cleanup);
      if (c.status == 0) {
        EXPECT_EQ(read_file(dir / "new/a.cue").substr(0, 6), "FILE \"") << what;
        if (dry_run) {
          EXPECT_EQ(list_dir(dir / "new"), files{"a.cue"}) << what;
        }
      }
    }
  }
}

// After the output folder is open, no output is opened, deleted or renamed
// by a path the kernel resolves anew: every call names it in the folder.
TEST(Safety, OutputsAreReachedOnlyThroughTheFolderHandle) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(3) + silence(1) + audio(2, 2));
  write_file(dir / "old", "");
  ASSERT_EQ(run_shell("cd " + dir.path() + " && mkdir -p out && ln -s ../old out/t.001"), 0);
  run_options traced;
  traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f",
                    "-o", dir / "trace", "-e", "trace=%file,%desc", "-e", "signal=none"};
  const run_result r =
      run_mutecut(dir.path(), {"--dir=out", "--cue=out/c.cue", "in.raw", "t", "WAV"}, traced);
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(read_file(dir / "trace"));
  std::string folder_fd;
  int through_handle = 0;
  for (std::string line; std::getline(lines, line);) {
        // strace -f may put the process first.
    if (!line.empty() && line[0] >= '0' && line[0] <= '9')
      line = line.substr(line.find_first_not_of("0123456789 "));
    if (folder_fd.empty()) {
      if (line.rfind("openat(AT_FDCWD, \"out\", ", 0) == 0 &&
          line.find("O_DIRECTORY") != std::string::npos)
        folder_fd = line.substr(line.rfind("= ") + 2);
      continue;
    }
    const bool names_output = line.find("t001.wav\"") != std::string::npos ||
                              line.find("t002.wav\"") != std::string::npos ||
                              line.find("c.cue") != std::string::npos;
    if (!names_output) continue;
    EXPECT_EQ(line.find("AT_FDCWD"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"out/"), std::string::npos) << line;
    ++through_handle;
  }
  ASSERT_FALSE(folder_fd.empty()) << "the folder was never opened as a folder:\n"
                                  << read_file(dir / "trace");
  // A stat, a delete and a create for each file, and the sheet's rename.
  EXPECT_GE(through_handle, 7);
  EXPECT_EQ(read_file(dir / "old"), "");
}

}  // namespace
}  // namespace test
