// End-to-end tests of FLAC output, checked with the flac and metaflac
// commands: every file passes flac's test, decodes to exactly the audio WAV
// mode writes after its header, and carries its track number and total;
// files appear whole or not at all, under write failures, a full disk and
// signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool have_flac() { return run_shell("command -v flac >/dev/null && command -v metaflac >/dev/null") == 0; }

std::string album(int tracks, int frames, int gap = 1) {
  std::string input;
  for (int i = 0; i < tracks; ++i)
    input += audio(static_cast<std::size_t>(frames), i + 1) + silence(static_cast<std::size_t>(gap));
  return input;
}

struct flac_case {
  const char* what;
  std::string input;
  files options;
  model_rules rules;
  int count = 0;
  bool piped = false;
};

// Every file of a FLAC run: one test by flac, one decode by flac into a
// folder, and the tags read by metaflac, each over all files at once.
std::string check_flac_run(const scratch_dir& dir, const expected_split& expected,
                           const run_result& r, int count, bool total_known) {
  if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
  std::string lines = count != 0 ? "adding " + std::to_string(count) +
                                       " frames of digital silence\n"
                                 : "";
  std::string names, tags;
  for (std::size_t i = 0; i < expected.files.size(); ++i) {
    const std::string name = flac_name("t", static_cast<int>(i + 1));
    lines += name + ":\n";
    if (i == 0 && expected.header_skipped()) lines += "Skipping existing WAVE header...\n";
    names += " " + name;
    tags += name + ":TRACKNUMBER=" + std::to_string(i + 1) + "\n";
    if (total_known)
      tags += name + ":TRACKTOTAL=" + std::to_string(expected.files.size()) + "\n";
  }
  if (r.out != lines) return "standard output was:\n" + r.out + "expected:\n" + lines;
  const std::string in_dir = "cd " + dir.path() + " && ";
  if (run_shell(in_dir + "flac -s -t" + names) != 0) return "flac -t fails";
  if (run_shell(in_dir + "mkdir -p dec && flac -s -d --force-raw-format --endian=little "
                "--sign=signed --output-prefix=dec/" + names) != 0)
    return "flac -d fails";
  for (std::size_t i = 0; i < expected.files.size(); ++i) {
    const std::string decoded = dir / ("dec/" + flac_name("t", static_cast<int>(i + 1)));
    const std::string raw = decoded.substr(0, decoded.size() - 5) + ".raw";
    if (read_file(raw) != expected.files[i] + silence(static_cast<std::size_t>(count)))
      return "file " + std::to_string(i + 1) + " decodes to other audio";
  }
  std::string read_tags;
  run_shell(in_dir + "metaflac --with-filename --show-tag=TRACKNUMBER --show-tag=TRACKTOTAL" +
                names,
            &read_tags);
  if (read_tags != tags) return "tags:\n" + read_tags + "expected:\n" + tags;
  return "";
}

TEST(Flac, EveryFileTestsDecodesAndIsTagged) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  const std::string a = audio(90, 1), b = audio(40, 2);
  model_rules gap3_threshold2;
  gap3_threshold2.min_gap = 3;
  gap3_threshold2.threshold = 2;
  std::string thousand;
  for (int i = 0; i < 1001; ++i) thousand += audio(1, i) + silence(1);
  std::vector<flac_case> cases = {
      {"level 0", album(3, 80), {"--flac-level=0"}, {}},
      {"level 5, the default", album(3, 80), {}, {}},
      {"level 8", album(3, 80), {"--flac-level=8"}, {}},
      {"drop, with a gap of 3 and a threshold", silence(5) + a + silence(2) + b + silence(3) + a,
       {"--min-gap=3", "--threshold=2"}, gap3_threshold2},
      {"append", silence(5) + a + silence(4) + b, {"--gaps=append"}, {1, 0, "append"}},
      {"prepend", silence(5) + a + silence(4) + b, {"--gaps=prepend"}, {1, 0, "prepend"}},
      {"added silence", album(2, 30), {}, {}, 3},
      {"a track of one frame", audio(1) + silence(1) + a, {}, {}},
      {"an input that ends in silence", a + silence(10), {}, {}, 2},
      {"only silence", silence(10), {}, {}},
      {"a WAVE input", our_header(static_cast<std::uint32_t>(a.size() + FRAME + b.size())) + a +
                           silence(1) + b,
       {}, {}},
      {"more than 999 files", thousand, {"--jobs=3"}, {}},
      {"one encoder", album(4, 50), {"--jobs=1"}, {}},
      {"many encoders", album(9, 50), {"--jobs=16"}, {}},
      {"a pipe", album(3, 80), {}, {}, 1, true},
      {"--min-track joins the short track", a + silence(1) + b + silence(1) + a,
       {"--min-track=41"}, {1, 0, "drop", 41}},
      {"--min-track in seconds, from a pipe", b + silence(1) + a + silence(2) + b,
       {"--min-track=1s", "--gaps=append"}, {1, 0, "append", 75}, 0, true},
      {"a pipe, WAVE input", our_header(0) + album(2, 80), {"--gaps=prepend"}, {1, 0, "prepend"},
       0, true},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    files args = c.options;
    args.push_back("--flac");
    for (const std::string& word : {std::string(c.piped ? "-" : "in.raw"), std::string("t"),
                                    std::to_string(c.count)})
      args.push_back(word);
    run_options options;
    options.stdin_is_pipe = c.piped;
    options.stdin_bytes = c.input;
    if (!c.piped) write_file(dir / "in.raw", c.input);
    const run_result r = run_mutecut(dir.path(), args, options);
    // A FLAC run makes no file without input audio: as if --min-track=1.
    model_rules rules = c.rules;
    rules.min_track = std::max(rules.min_track, 1);
    const expected_split expected = expect_split(c.input, true, rules);
    EXPECT_EQ(check_flac_run(dir, expected, r, c.count, !c.piped), "") << c.what;
  }
}

// A limit on processes lets fewer encoders start than --jobs asks for, or
// none: the run encodes with those that started, or on its own thread.
TEST(Flac, EncodersThatCannotStartLeaveTheRunWhole) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  if (!nobody_can_run()) GTEST_SKIP() << "needs root and a tool that nobody can run";
  const std::string input = album(6, 30);
  model_rules flac_rules;
  flac_rules.min_track = 1;  // a FLAC file always holds audio
  const expected_split expected = expect_split(input, true, flac_rules);
  // From a pipe the encoders, and the thread that completes each file
  // while the next one's frames come, are refused alike.
  for (const char* processes : {"1", "3"})
    for (bool piped : {false, true}) {
      scratch_dir dir;
      write_file(dir / "in.raw", input);
      ASSERT_EQ(run_shell("chmod 777 " + dir.path() + " && chmod 644 " + dir / "in.raw"), 0);
      run_options options;
      options.run_as_uid = NOBODY;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = input;
      // A leak check at the end would need a thread of its own, which the
      // limit refuses: it is left to the other tests.
      options.wrapper = {"/bin/bash", "-c",
                         std::string("ulimit -u ") + processes +
                             " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec \"$@\"",
                         "bash"};
      const run_result r =
          run_mutecut(dir.path(), {"--flac", "--jobs=16", piped ? "-" : "in.raw", "t"}, options);
      const std::string what = std::string(processes) + " processes" + (piped ? ", piped" : "");
      EXPECT_EQ(check_flac_run(dir, expected, r, 0, !piped), "") << what;
      EXPECT_EQ(r.err, "") << what;
    }
}

// Under a shrinking memory limit every FLAC mode (from a FLAC image too)
// either makes every file whole or fails as memory refused: status 255,
// the fixed line of memory (never "write fails", nor a fault of the
// image), no temporary left, and an end (a run whose failure hung, or
// whose second failure on another thread waited for ever, is killed).
// Each limit is tried a few times: where memory runs out differs from run
// to run.
TEST(Flac, AMemoryLimitEndsTheRunWholeOrAsMemoryRefused) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  if (!nobody_can_run()) GTEST_SKIP() << "needs root, to run the tool as nobody";
  run_options as_nobody;
  as_nobody.run_as_uid = NOBODY;
  const std::string& tool = tool_for(as_nobody);
  // A sanitizer's shadow memory cannot be had under any of these limits.
  if (run_shell("bash -c 'ulimit -v 200000 && exec " + tool + " --version' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "the tool cannot start under a memory limit (a sanitizer build?)";
  const std::string input = album(4, 600);
  model_rules flac_rules;
  flac_rules.min_track = 1;
  const expected_split expected = expect_split(input, true, flac_rules);
  struct mode {
    files args;
    bool piped;
  };
  // The same audio as a FLAC image, made by flac: its decoders too.
  scratch_dir source;
  write_file(source / "in.raw", input);
  ASSERT_EQ(run_shell("cd " + source.path() +
                      " && flac -s --force-raw-format --endian=little --sign=signed "
                      "--channels=2 --bps=16 --sample-rate=44100 in.raw -o in.flac"),
            0);
  const std::string image = read_file(source / "in.flac");
  const std::vector<mode> modes = {
      {{"--flac", "--jobs=1", "in.raw", "t"}, false}, {{"--flac", "--jobs=8", "in.raw", "t"}, false},
      {{"--flac", "--jobs=1", "-", "t"}, true},       {{"--flac", "--jobs=8", "-", "t"}, true},
      {{"--flac", "--list", "in.raw", "t"}, false},   {{"--flac", "--jobs=8", "in.flac", "t"}, false},
  };
  const std::vector<std::string> memory_lines = {"out of memory\n", "can't go on: ",
                                                 "couldn't allocate input buffer\n",
                                                 "couldn't allocate output buffer\n"};
  for (const char* kib : {"12000", "16000", "24000", "40000", "60000", "90112", "120000"})
    for (const mode& m : modes)
      for (int again = 0; again < 3; ++again) {
        scratch_dir dir;
        write_file(dir / "in.raw", input);
        write_file(dir / "in.flac", image);
        ASSERT_EQ(run_shell("chmod 777 " + dir.path() + " && chmod 644 " + dir / "in.*"), 0);
        run_options options;
        options.run_as_uid = NOBODY;
        options.stdin_is_pipe = m.piped;
        options.stdin_bytes = input;
        options.wrapper = under_ulimit(std::string("-v ") + kib);
        const run_result r = run_mutecut(dir.path(), m.args, options);
        std::string what = std::string(kib) + " KiB:";
        for (const std::string& arg : m.args) what += " " + arg;
        for (const std::string& name : list_dir(dir.path()))
          EXPECT_NE(name[0], '.') << what << ": a temporary left, " << name;
        if (r.status == 0 && m.args[1] == "--list") {
          EXPECT_EQ(r.err, "") << what;
          continue;
        }
        if (r.status == 0) {
          EXPECT_EQ(check_flac_run(dir, expected, r, 0, !m.piped), "") << what;
          continue;
        }
        EXPECT_EQ(r.status, 255) << what << ": " << r.err;
        bool memory = false;
        for (const std::string& line : memory_lines) memory |= r.err.rfind(line, 0) == 0;
        EXPECT_TRUE(memory) << what << ": " << r.err;
      }
}

TEST(Flac, RefusalsAndTheListing) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(3) + silence(1) + audio(2, 2));
  run_result r = run_mutecut(dir.path(), {"--flac", "in.raw", "t", "WAV"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "--flac can't go with WAV (see mutecut --help)\n");
  for (const char* bad : {"--flac-level=9", "--jobs=0", "--jobs=257"}) {
    r = run_mutecut(dir.path(), {"--flac", bad, "in.raw", "t"});
    EXPECT_EQ(r.status, 255) << bad;
  }
  EXPECT_EQ(list_dir(dir.path()), files{"in.raw"});
  // The listing names FLAC files; their sizes are known only once encoded.
  r = run_mutecut(dir.path(), {"--flac", "--list", "in.raw", "trk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "file\tstart\tstart_frame\tframes\tlength\tbytes\n"
                   "trk001.flac\t0:00:00\t0\t3\t0:00:03\t-\n"
                   "trk002.flac\t0:00:04\t4\t2\t0:00:02\t-\n");
  // The WAV name rule does not apply.
  r = run_mutecut(dir.path(), {"--flac", "in.raw", "longname"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(dir / "longname001.flac"));
}

// Each level is the reference encoder's: the file, its tags and padding
// removed by metaflac, is byte for byte what `flac -LEVEL` makes of the
// same audio as a WAV file, from a file and from a pipe.
TEST(Flac, EachLevelIsTheReferenceEncodersLevel) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  scratch_dir dir;
  // Tones with a little noise: levels 0, 5 and 8 make three different files.
  std::string frames;
  std::uint32_t noise = 1;
  for (int i = 0; i < 60 * 588; ++i) {
    noise = noise * 1103515245 + 12345;
    const double tone = 6000 * std::sin(i * 0.031) + 3000 * std::sin(i * 0.2177);
    const int left = static_cast<int>(tone) + static_cast<int>(noise >> 23) - 256;
    const int right = static_cast<int>(0.7 * tone + 2000 * std::sin(i * 0.05));
    for (int sample : {left, right}) {
      frames += static_cast<char>(sample & 0xFF);
      frames += static_cast<char>(sample >> 8 & 0xFF);
    }
  }
  write_file(dir / "in.raw", frames);
  write_file(dir / "in.wav", our_header(static_cast<std::uint32_t>(frames.size())) + frames);
  std::vector<std::string> made;
  for (const char* level : {"0", "5", "8"}) {
    ASSERT_EQ(run_shell("cd " + dir.path() + " && flac -s -f -" + level + " -o ref" + level +
                        ".flac in.wav && metaflac --remove-all --dont-use-padding ref" + level +
                        ".flac"),
              0);
    for (bool piped : {false, true}) {
      run_options options;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = frames;
      const run_result r = run_mutecut(
          dir.path(), {std::string("--flac-level=") + level, "--flac", piped ? "-" : "in.raw", "t"},
          options);
      ASSERT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(run_shell("cd " + dir.path() + " && metaflac --remove-all --dont-use-padding t001.flac"),
                0);
      EXPECT_TRUE(read_file(dir / "t001.flac") == read_file(dir / ("ref" + std::string(level) + ".flac")))
          << "level " << level << (piped ? ", piped" : "");
    }
    made.push_back(read_file(dir / ("ref" + std::string(level) + ".flac")));
  }
  EXPECT_TRUE(made[0] != made[1] && made[1] != made[2]);
}

// Standard input that is a regular file already read in part: the files
// hold what follows, as in the other modes, raw or behind a WAVE header.
TEST(Flac, StandardInputFromAFileAtAnOffset) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  const std::string a = audio(20, 1), b = audio(10, 2), skipped = audio(5, 9);
  const std::string frames = a + silence(1) + b;
  for (const std::string& after : {frames, our_header(static_cast<std::uint32_t>(frames.size())) + frames}) {
    scratch_dir dir;
    write_file(dir / "in.raw", skipped + after);
    for (const char* mode : {"--flac", "WAV"}) {
      const bool flac = mode == std::string("--flac");
      ASSERT_EQ(run_shell("cd " + dir.path() + " && { dd bs=2352 count=5 of=/dev/null 2>/dev/null; " +
                          MUTECUT_BINARY + (flac ? " --flac - t" : " - t WAV") + " >/dev/null; } < in.raw"),
                0);
      for (int i = 1; i <= 2; ++i) {
        const std::string got = flac ? decode_flac(dir / flac_name("t", i))
                                     : read_file(dir / output_name("t", true, i)).substr(44);
        EXPECT_TRUE(got == (i == 1 ? a : b)) << mode << " file " << i << (after == frames ? "" : ", WAVE");
      }
    }
  }
}

// A read that comes back short (an input that shrank after the plan) and
// a rename that fails are failures, with no temporary file left: strace
// makes the first read of the input give nothing, or every rename fail.
TEST(Flac, AShortReadOrAFailedRenameIsAFailure) {
  if (!have_flac() || access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no flac or strace";
  const std::string input = album(3, 40);
  struct failure_case {
    const char* what;
    files inject;
    std::string err;
  };
  scratch_dir dir;
  // strace -P takes the path the kernel resolves; any other it mentions on
  // standard error.
  char* resolved = realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string input_path = std::string(resolved) + "/in.raw";
  std::free(resolved);
  const std::vector<failure_case> cases = {
      {"a short read", {"-P", input_path, "-e", "trace=pread64", "-e", "inject=pread64:retval=0:when=1"},
       "read fails\n"},
      {"a failed rename", {"-e", "trace=rename,renameat,renameat2", "-e",
                           "inject=rename,renameat,renameat2:error=EACCES"},
       "write fails\n"},
  };
  for (const auto& c : cases) {
    for (const char* jobs : {"--jobs=1", "--jobs=3"}) {
      run_shell("rm -f " + dir.path() + "/* " + dir.path() + "/.t*");
      write_file(dir / "in.raw", input);
      run_options traced;
      traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-o",
                        "/dev/null"};
      traced.wrapper.insert(traced.wrapper.end(), c.inject.begin(), c.inject.end());
      const files args = {"--flac", jobs, "in.raw", "t"};
      const run_result r = run_mutecut(dir.path(), args, traced);
      const std::string what = std::string(c.what) + " " + jobs;
      EXPECT_EQ(r.status, 255) << what;
      EXPECT_EQ(check_failure_lines(r.err, args, c.err), "") << what;
      // With one encoder nothing else was under way: no file is left. With
      // more, files that others completed before the failure may stay, but
      // no temporary file.
      if (jobs == std::string("--jobs=1")) {
        EXPECT_EQ(list_dir(dir.path()), files{"in.raw"}) << what;
      }
      for (const std::string& name : list_dir(dir.path()))
        EXPECT_NE(name[0], '.') << what << " left " << name;
    }
  }
}

// The kinds of output whose files are written whole or not at all, each
// by its option, and the fastest level of its encoder.
struct encoded_kind {
  const char* option;
  const char* suffix;
  const char* fastest;
};
const encoded_kind ENCODED_KINDS[] = {{"--flac", ".flac", "--flac-level=0"},
                                      {"--wavpack", ".wv", "--wavpack-level=fast"},
                                      {"--opus", ".opus", "--no-progress"},
                                      {"--mp3", ".mp3", "--no-progress"}};

// Output file `number` of the kind whose files end in `suffix`.
std::string kind_name(const std::string& suffix, int number) {
  const std::string flac = flac_name("t", number);
  return flac.substr(0, flac.size() - 5) + suffix;
}

// The kind whose option `args` hold.
std::string suffix_of(const files& args) {
  for (const encoded_kind& kind : ENCODED_KINDS)
    if (std::find(args.begin(), args.end(), kind.option) != args.end()) return kind.suffix;
  return ".flac";
}

// The files of a run without a limit, to compare the files of failed runs
// with: the encoder's output is the same for the same audio and settings.
std::vector<std::string> reference_files(const std::string& input, files args,
                                         bool piped = false) {
  scratch_dir dir;
  write_file(dir / "in.raw", input);
  run_options options;
  options.stdin_is_pipe = piped;
  options.stdin_bytes = input;
  if (piped) args[args.size() - 3] = "-";
  const run_result r = run_mutecut(dir.path(), args, options);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> made;
  const std::string suffix = suffix_of(args);
  for (int i = 1; exists(dir / kind_name(suffix, i)); ++i)
    made.push_back(read_file(dir / kind_name(suffix, i)));
  return made;
}

// What a failed or interrupted FLAC run may leave: no temporary file,
// under each final name only the complete file, and the files made the
// first ones, as when each file is completed before the next begins.
std::string check_left_whole(const scratch_dir& dir, const std::vector<std::string>& reference,
                             const std::string& old_third = "",
                             const std::string& suffix = ".flac") {
  std::vector<bool> made(reference.size() + 1, false);
  for (const std::string& name : list_dir(dir.path())) {
    if (name == "in.raw" || name == "lost+found") continue;
    if (name[0] == '.') return "a temporary file is left: " + name;
    std::size_t number = 0;
    for (std::size_t i = 1; i <= reference.size(); ++i)
      if (name == kind_name(suffix, static_cast<int>(i))) number = i;
    if (number == 0) return "a stray file: " + name;
    const std::string bytes = read_file(dir / name);
    if (number == 3 && !old_third.empty() && bytes == old_third) continue;
    if (bytes != reference[number - 1]) return name + " is not complete";
    made[number] = true;
  }
  for (std::size_t i = 2; i < made.size(); ++i)
    if (made[i] && !made[i - 1])
      return kind_name(suffix, static_cast<int>(i)) + " is left without " +
             kind_name(suffix, static_cast<int>(i - 1));
  return "";
}

TEST(Flac, WriteFailuresLeaveOnlyWholeFiles) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  struct sweep {
    std::string input;
    std::vector<const char*> jobs;
    int random_limits;
  };
  // Tracks of a piece each, and of two pieces and more: those are encoded
  // ahead of the plan, and from a pipe a file is completed while the next
  // one's pieces come.
  const std::vector<sweep> sweeps = {{album(5, 120), {"--jobs=1", "--jobs=4"}, 12},
                                     {album(3, 1000), {"--jobs=4"}, 6}};
  std::mt19937 random(20261221);
  for (const encoded_kind& kind : ENCODED_KINDS) {
    for (const sweep& each : sweeps)
      for (const char* jobs : each.jobs) {
        const std::string& input = each.input;
        for (bool piped : {false, true}) {
          const files args = {kind.option, jobs, "in.raw", "t", "1"};
          const std::vector<std::string> reference = reference_files(input, args, piped);
          std::size_t largest = 0;
          for (const auto& f : reference) largest = std::max(largest, f.size());
          std::vector<rlim_t> limits = {0, 1, 4, 41, 42, 8192, 20480};
          for (const auto& f : reference)
            for (std::size_t near : {f.size() - 1, f.size(), f.size() + 1})
              limits.push_back(near);
          for (int i = 0; i < each.random_limits; ++i)
            limits.push_back(std::uniform_int_distribution<rlim_t>(0, largest)(random));
          for (rlim_t limit : limits) {
            scratch_dir dir;
            run_options options;
            options.file_size_limit = limit;
            options.stdin_is_pipe = piped;
            options.stdin_bytes = input;
            write_file(dir / "in.raw", input);
            files run_args = args;
            if (piped) run_args[2] = "-";
            const run_result r = run_mutecut(dir.path(), run_args, options);
            const std::string what = std::string(kind.option) + ", " +
                                     std::to_string(input.size()) + " bytes, " + jobs +
                                     (piped ? " piped" : "") + ", limit " +
                                     std::to_string(limit);
            ASSERT_TRUE(r.status == 0 ||
                        (r.status == 255 &&
                         check_failure_lines(r.err, run_args, "write fails\n") == "" &&
                         r.err.find(kind.suffix + std::string(": File too large")) !=
                             std::string::npos))
                << what << ": " << r.status << " " << r.err;
            EXPECT_EQ(check_left_whole(dir, reference, "", kind.suffix), "") << what;
            if (r.status == 0) {
              EXPECT_EQ(list_dir(dir.path()).size(), reference.size() + 1) << what;
            }
            // Every file named is complete.
            for (std::size_t i = 0; i < reference.size(); ++i)
              if (r.out.find(kind_name(kind.suffix, static_cast<int>(i + 1)) + ":") !=
                  std::string::npos) {
                EXPECT_TRUE(read_file(dir / kind_name(kind.suffix, static_cast<int>(i + 1))) ==
                            reference[i])
                    << what << " file " << i + 1;
              }
          }
        }
      }
  }
}

TEST(Flac, AFullDiskLeavesOnlyWholeFiles) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  const std::string input = album(5, 120);
  scratch_dir work;
  write_file(work / "in.raw", input);
  int runs = 0;
  for (const encoded_kind& kind : ENCODED_KINDS) {
    const std::vector<std::string> reference = reference_files(input, {kind.option, "in.raw", "t"});
    for (const char* size : {"40k", "100k", "160k", "300k"}) {
      scratch_dir disk;
      if (mount("tmpfs", disk.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) !=
          0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
      for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
        run_shell("rm -rf " + disk.path() + "/*");
        const run_result r = run_mutecut(disk.path(), {kind.option, jobs, work / "in.raw", "t"});
        const std::string what = std::string(kind.option) + " " + size + " " + jobs;
        EXPECT_TRUE(r.status == 0 ||
                    (r.status == 255 &&
                     check_failure_lines(r.err, {kind.option}, "write fails\n") == "" &&
                     r.err.find(kind.suffix + std::string(": No space left on device")) !=
                         std::string::npos))
            << what << ": " << r.err;
        EXPECT_EQ(check_left_whole(disk, reference, "", kind.suffix), "") << what;
        ++runs;
      }
      umount(disk.path().c_str());
    }
  }
  EXPECT_EQ(runs, 8 * static_cast<int>(std::size(ENCODED_KINDS)));
}

TEST(Flac, SignalsAtRandomPointsLeaveOnlyWholeFiles) {
  if (!have_flac()) GTEST_SKIP() << "no flac";
  const std::string input = album(8, 750);  // 14 MB, 8 files of 10 s
  for (const encoded_kind& kind : ENCODED_KINDS) {
    const std::vector<std::string> reference =
        reference_files(input, {kind.option, kind.fastest, "in.raw", "t"});
    // A pipe's files have no seek table and no track total (no frames of
    // silence added: the argument's place is the one reference_files takes).
    const std::vector<std::string> piped_reference =
        reference_files(input, {kind.option, kind.fastest, "in.raw", "t", "0"}, true);
    std::mt19937 random(1221);
    int interrupted = 0;
    for (int run = 0; run < 30; ++run) {
      scratch_dir dir;
      write_file(dir / "in.raw", input);
      write_file(dir / kind_name(kind.suffix, 3), "an old file, replaced only whole");
      const int signal_number = run % 2 == 0 ? SIGINT : SIGTERM;
      // Every fifth run reads a pipe, its pieces encoded as they arrive.
      const bool piped = run % 5 == 4;
      run_options options;
      options.stdin_is_pipe = piped;
      if (piped) options.stdin_bytes = input;
      child_process child = start_mutecut(dir.path(),
                                          {kind.option, kind.fastest,
                                           run % 3 == 0 ? "--jobs=1" : "--jobs=4",
                                           piped ? "-" : "in.raw", "t"},
                                          options);
      const pid_t killer = fork();
      if (killer == 0) {
        usleep(std::uniform_int_distribution<unsigned>(0, 250000)(random));
        kill(child.pid, signal_number);
        _exit(0);
      }
      const run_result r = finish_child(child, options);
      waitpid(killer, nullptr, 0);
      const std::string what = std::string(kind.option) + " run " + std::to_string(run) +
                               ": status " + std::to_string(r.status);
      ASSERT_TRUE(r.status == 0 || r.status == 128 + signal_number) << what << " " << r.err;
      if (r.status != 0) ++interrupted;
      EXPECT_EQ(check_left_whole(dir, piped ? piped_reference : reference,
                                 "an old file, replaced only whole", kind.suffix),
                "")
          << what;
    }
    std::printf("%s: %d of 30 runs were interrupted\n", kind.option, interrupted);
    EXPECT_GT(interrupted, 5) << kind.option;
  }
}

// An interrupt that comes while an encoder is creating its temporary file,
// after the file exists and before the encoder has noted it: strace holds
// each encoder in its first openat, the one of its temporary, for 300 ms,
// and the signal is sent once the file is there.
TEST(Flac, AnInterruptWhileATemporaryIsMadeLeavesNoFile) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    scratch_dir dir;
    write_file(dir / "in.raw", album(3, 10));
    run_options options;
    options.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=openat",
                       "-e", "inject=openat:delay_exit=300000:when=1"};
    child_process child = start_mutecut(dir.path(), {"--flac", "--jobs=3", "in.raw", "t"}, options);
    const pid_t signaller = fork();
    if (signaller == 0) {
      // The tool is strace's child; signal it once a temporary is there.
      for (int wait = 0; wait < 2000; ++wait, usleep(5000)) {
        bool made = false;
        for (const std::string& name : list_dir(dir.path())) made |= name[0] == '.';
        std::string children;
        run_shell("cat /proc/" + std::to_string(child.pid) + "/task/*/children", &children);
        if (made && !children.empty()) {
          kill(std::stoi(children), signal_number);
          _exit(0);
        }
      }
      _exit(1);
    }
    const run_result r = finish_child(child, options);
    int signaller_status = 0;
    waitpid(signaller, &signaller_status, 0);
    ASSERT_EQ(signaller_status, 0) << "no temporary file appeared";
    EXPECT_EQ(r.status, 128 + signal_number) << r.err;
    for (const std::string& name : list_dir(dir.path()))
      EXPECT_NE(name[0], '.') << "signal " << signal_number << " left " << name;
  }
}

}  // namespace
}  // namespace test
