// End-to-end tests of the cause line: failures made for real (a full
// tmpfs, a read-only bind mount, a read error injected by strace, a folder
// an ordinary user has no rights to), each run once with a -- option, which
// adds the cause after the fixed line, and once as a plain command line,
// whose standard error (not a terminal) keeps the fixed line alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

constexpr unsigned NOBODY = 65534;

struct cause_case {
  const char* what;
  std::string prepare;  // shell, as root, in the scratch folder
  files args;           // with a -- option
  files plain_args;     // the same failure without one; empty: none
  std::string first;    // the fixed line
  std::string cause;    // the line after it
  bool as_nobody = false;
  bool read_error = false;  // every read of in.raw fails with EIO
  bool piped = false;       // in.raw's bytes come on standard input
  std::size_t frames = 60;  // in.raw's: more than the small disk holds
  bool full_stdout = false;  // standard output is /dev/full
  std::string limit = "";   // a ulimit the run is under ("-n 5")
};

const char* const NO_SPACE =
    "No space left on device; free some space there, or write "
    "elsewhere with --dir\n";
const char* const READ_ONLY = "Read-only file system; write elsewhere with --dir\n";
const char* const NO_RIGHTS =
    "Permission denied; you lack the rights to it or to its folder\n";

std::vector<cause_case> cases() {
  const std::string small_disk = "mkdir disk && mount -t tmpfs -o size=64k tmpfs disk";
  const std::string read_only =
      "mkdir rw ro && mount --bind rw ro && mount -o remount,bind,ro ro";
  return {
      {"a full disk",
       small_disk,
       {"--gaps=drop", "in.raw", "disk/t"},
       {"in.raw", "disk/t"},
       "write fails\n",
       std::string("disk/t.001: ") + NO_SPACE},
      {"a full disk, WAV mode",
       small_disk,
       {"--dir=disk", "in.raw", "t", "WAV"},
       {},
       "write fails\n",
       std::string("disk/t001.wav: ") + NO_SPACE},
      // More pieces than the encoders and the stitch hold: the failure is
      // met as the next piece is handed over.
      {"a full disk, FLAC by pieces from a pipe",
       small_disk,
       {"--flac", "--jobs=2", "--dir=disk", "-", "t"},
       {},
       "write fails\n",
       std::string("disk/t001.flac: ") + NO_SPACE,
       false,
       false,
       true,
       2400},
      // A standard stream is no file of the user's: the reason alone.
      {"a full standard output",
       "",
       {"--print-done", "in.raw", "t"},
       {"in.raw", "t"},
       "write fails\n",
       "standard output: No space left on device\n",
       false,
       false,
       false,
       60,
       true},
      {"a read-only file system",
       read_only,
       {"--gaps=drop", "in.raw", "ro/t"},
       {"in.raw", "ro/t"},
       "can't open ro/t.001\n",
       std::string("ro/t.001: ") + READ_ONLY},
      {"a folder on a read-only file system",
       read_only,
       {"--dir=ro/album", "in.raw", "t"},
       {},
       "can't make folder ro/album\n",
       std::string("ro/album: ") + READ_ONLY},
      {"a read error",
       "",
       {"--gaps=drop", "in.raw", "t"},
       {"in.raw", "t"},
       "read fails\n",
       "in.raw: Input/output error\n",
       false,
       true},
      {"a folder without rights",
       "mkdir locked && chmod 555 locked",
       {"--gaps=drop", "in.raw", "locked/t"},
       {"in.raw", "locked/t"},
       "can't open locked/t.001\n",
       std::string("locked/t.001: ") + NO_RIGHTS,
       true},
      {"a folder that cannot be made without rights",
       "mkdir locked && chmod 555 locked",
       {"--dir=locked/sub", "in.raw", "t"},
       {},
       "can't make folder locked/sub\n",
       std::string("locked/sub: ") + NO_RIGHTS,
       true},
      {"a template's folder that cannot be made without rights",
       "mkdir locked && chmod 555 locked",
       {"--template", "--dir=locked", "in.raw", "a/%n"},
       {},
       "can't make folder locked/a\n",
       std::string("locked/a: ") + NO_RIGHTS,
       true},
      {"a template's folder on a read-only file system",
       read_only,
       {"--template", "--dir=ro", "in.raw", "a/b/%n"},
       {},
       "can't make folder ro/a/b\n",
       std::string("ro/a: ") + READ_ONLY},
      {"a template's folder beyond the descriptors allowed",
       "chmod 777 .",
       {"--template", "in.raw", "a/%n"},
       {},
       "can't make folder a\n",
       "a: Too many open files\n",
       true,
       false,
       false,
       60,
       false,
       "-n 5"},
      {"a missing input",
       "",
       {"--gaps=drop", "gone.raw", "t"},
       {"gone.raw", "t"},
       "can't open gone.raw\n",
       "gone.raw: No such file or directory\n"},
      {"a name too long for WAV mode with its folder",
       "mkdir out",
       {"--gaps=drop", "in.raw", "out/abcd", "WAV"},
       {"in.raw", "out/abcd", "WAV"},
       "output name too long for WAV - max. 5 chars.\n",
       "out/abcd: 8 bytes with its folder; --dir=out with OUTFILE abcd counts the name "
       "alone\n"},
      {"a cue sheet in a folder that is missing",
       "",
       {"--cue=gone/a.cue", "in.raw", "t"},
       {},
       "can't write the cue sheet gone/a.cue\n",
       "gone: No such file or directory\n"},
  };
}

TEST(Causes, EachFailureMadeForRealGivesItsCauseAfterTheFixedLine) {
  const bool as_nobody = nobody_can_run();
  const bool have_strace = access("/usr/bin/strace", X_OK) == 0;
  int checked = 0;
  for (const cause_case& c : cases()) {
    if (c.as_nobody && !as_nobody)
      std::printf("skipped, needs root and a tool that nobody can run: %s\n", c.what);
    if ((c.as_nobody && !as_nobody) || (c.read_error && !have_strace)) continue;
    // The sanitizers' checks need descriptors that a tight limit takes.
    if (!c.limit.empty() && SANITIZED_BUILD) continue;
    for (bool plain : {false, true}) {
      if (plain && c.plain_args.empty()) continue;
      scratch_dir dir;
      write_file(dir / "in.raw", audio(c.frames));
      if (!c.prepare.empty() && run_shell("cd " + dir.path() + " && chmod 755 . && (" +
                                          c.prepare + ") 2>/dev/null") != 0)
        break;  // no mounts here
      run_options options;
      options.run_as_uid = c.as_nobody ? NOBODY : 0;
      options.stdin_is_pipe = c.piped;
      if (c.piped) options.stdin_bytes = read_file(dir / "in.raw");
      if (!c.limit.empty()) options.wrapper = under_ulimit(c.limit);
      if (c.read_error)
        options.wrapper = {"/usr/bin/env",
                           "ASAN_OPTIONS=detect_leaks=0",
                           "/usr/bin/strace",
                           "-qq",
                           "-o",
                           "/dev/null",
                           "-P",
                           dir / "in.raw",
                           "-e",
                           "inject=read:error=EIO"};
      if (c.full_stdout) options.wrapper = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
      const run_result r =
          run_mutecut(dir.path(), plain ? c.plain_args : c.args, options);
      run_shell("cd " + dir.path() + " && { umount disk; umount ro; } 2>/dev/null");
      const std::string what = std::string(c.what) + (plain ? ", plain" : "");
      EXPECT_EQ(r.status, 255) << what;
      EXPECT_EQ(r.err, plain ? c.first : c.first + c.cause) << what;
      ++checked;
    }
  }
  std::printf("%d runs of failures made for real\n", checked);
  EXPECT_GT(checked, 0);
}

// A value outside an option's set or range is refused with the line that
// says what it takes; an option that means something only beside another
// is refused without it.
TEST(Causes, RefusedValuesSayWhatWouldWork) {
  const std::string see_help = " (see mutecut --help)\n";
  const std::vector<std::pair<files, std::string>> refusals = {
      {{"--gaps=keep"},
       "bad value for --gaps: keep" + see_help +
           "--gaps must be drop, append or prepend\n"},
      {{"--min-gap=61s"},
       "bad value for --min-gap: 61s" + see_help +
           "--min-gap must be 1 to 4500 frames, or 1s to 60s\n"},
      {{"--byte-order=middle"},
       "bad value for --byte-order: middle" + see_help +
           "--byte-order must be little or big\n"},
      {{"--flac", "--flac-level=9"},
       "bad value for --flac-level: 9" + see_help + "--flac-level must be 0 to 8\n"},
      {{"--flac", "--jobs=0"},
       "bad value for --jobs: 0" + see_help + "--jobs must be 1 to 256\n"},
      {{"--flac-level=8"}, "--flac-level needs --flac" + see_help},
      {{"--jobs=4"}, "--jobs needs --flac" + see_help},
      {{"--replaygain"},
       "--replaygain needs an output that carries tags (--flac, --wavpack, --opus or --mp3), or "
       "--list" +
           see_help},
      {{"--flac", "--replaygain", "--deemphasis=all"},
       "--replaygain can't go with --deemphasis" + see_help},
      {{"--flac", "--replaygain", "--flac-padding=100"},
       "--replaygain needs --flac-padding of at least 512, for its tags" + see_help},
      // The dry run refuses what the real run would.
      {{"--list", "--flac", "--replaygain", "--flac-padding=0"},
       "--replaygain needs --flac-padding of at least 512, for its tags" + see_help},
      {{"--wavpack", "--wavpack-level=extra"},
       "bad value for --wavpack-level: extra" + see_help +
           "--wavpack-level must be fast, normal, high or very-high\n"},
      // Two kinds at once, the second named first; an option of one kind
      // with another.
      {{"--flac", "--wavpack"}, "--wavpack can't go with --flac" + see_help},
      {{"--wavpack", "--jobs=2", "--flac"}, "--flac can't go with --wavpack" + see_help},
      {{"--wavpack", "--flac-level=5"}, "--flac-level can't go with --wavpack" + see_help},
      {{"--wavpack", "--flac-padding=10"}, "--flac-padding can't go with --wavpack" + see_help},
      {{"--flac", "--wavpack-level=high"}, "--wavpack-level can't go with --flac" + see_help},
      {{"--wavpack-level=fast"}, "--wavpack-level needs --wavpack" + see_help},
      {{"--mp3=V10"},
       "bad value for --mp3: V10" + see_help +
           "--mp3 must be V0 to V9, or 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320\n"},
      {{"--mp3=32"},
       "bad value for --mp3: 32" + see_help +
           "--mp3 must be V0 to V9, or 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320\n"},
      {{"--mp3="},
       "bad value for --mp3: " + see_help +
           "--mp3 must be V0 to V9, or 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320\n"},
      {{"--mp3", "--flac"}, "--flac can't go with --mp3" + see_help},
      {{"--flac", "--mp3=V0"}, "--mp3 can't go with --flac" + see_help},
      {{"--mp3=320", "--flac-level=5"}, "--flac-level can't go with --mp3" + see_help},
      {{"--mp3", "--flac-padding=0"}, "--flac-padding can't go with --mp3" + see_help},
      {{"--mp3", "--mp3=V0"}, "--mp3 given twice with different values" + see_help},
      {{"--progress", "--no-progress"},
       "--progress can't go with --no-progress" + see_help},
      {{"--opus=513"}, "bad value for --opus: 513" + see_help + "--opus must be 6 to 512 kb/s\n"},
      {{"--opus", "--flac"}, "--flac can't go with --opus" + see_help},
      {{"--flac", "--opus=96"}, "--opus can't go with --flac" + see_help},
      {{"--flac-level=8", "--opus"}, "--flac-level can't go with --opus" + see_help},
  };
  for (const auto& [options, err] : refusals) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(2));
    files args = options;
    args.insert(args.end(), {"in.raw", "t"});
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(list_dir(dir.path()), files{"in.raw"}) << err;
  }
}

}  // namespace
}  // namespace test
