// End-to-end tests of the tool inside pipelines: each --print-done line
// names a file that is whole at the moment the line arrives, and comes
// while the tool waits for more of a pipe, --atomic runs
// stopped by a signal leave no temporary file and no partial file, and
// --no-clobber refuses a folder that holds an earlier run's files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// An album of `tracks` tracks of `frames` frames, one silent frame apart.
std::string album(int tracks, int frames) {
  std::string input;
  for (int i = 0; i < tracks; ++i) input += audio(static_cast<std::size_t>(frames), i + 1) + silence(1);
  return input;
}

// The kinds of file a pipe's lines name, as far as these tests tell them
// apart: WAVE files, raw files, and WavPack files (WAV mode's samples).
enum class named_kind { raw, wav, wavpack };

// Checks `path` with Python's wave module (WAV), wvunpack (WavPack) or cmp
// (raw) against the file the model expects, written to `expected`. Empty
// when they agree.
std::string check_with_outside_tool(const scratch_dir& dir, const std::string& path,
                                    const std::string& frames, named_kind kind) {
  write_file(dir / "expected", frames);
  const bool wav = kind == named_kind::wav;
  const std::string command =
      kind == named_kind::wavpack
          ? "cd " + dir.path() + " && wvunpack -q -r -y '" + path +
                "' -o - 2>/dev/null | cmp -s expected -"
      : wav ? "cd " + dir.path() + " && python3 -c 'import sys, wave\n"
                                 "w = wave.open(sys.argv[1])\n"
                                 "data = w.readframes(w.getnframes())\n"
                                 "sys.exit(0 if data == open(\"expected\", \"rb\").read() and "
                                 "w.getnframes() * 4 == len(data) else 1)' '" + path + "'"
          : "cd " + dir.path() + " && cmp -s expected '" + path + "'";
  return run_shell(command) == 0 ? "" : path + " is not whole when its line arrives";
}

// Feeds `input` slowly into `mutecut ARGS`, and at each line that arrives,
// before feeding more, checks the file it names.
void check_lines_as_they_come(const files& args, named_kind kind, const std::string& input) {
  scratch_dir dir;
  const bool wav = kind == named_kind::wav;
  // A WavPack file always holds audio: as if --min-track=1.
  model_rules rules;
  if (kind == named_kind::wavpack) rules.min_track = 1;
  const expected_split expected = expect_split(input, wav || kind == named_kind::wavpack, rules);
  run_options piped;
  piped.stdin_is_pipe = true;
  child_process child = start_mutecut(dir.path(), args, piped);
  std::size_t fed = 0, checked = 0;
  std::string said, err;
  bool out_open = true, err_open = true;
  const std::size_t chunk = 40000;
  while (out_open || err_open) {
    struct pollfd fds[3] = {{out_open ? child.out : -1, POLLIN, 0},
                            {err_open ? child.err : -1, POLLIN, 0},
                            {child.in, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) FAIL() << "poll";
    char bytes[4096];
    if (fds[0].revents != 0) {
      const ssize_t got = read(child.out, bytes, sizeof bytes);
      out_open = got > 0;
      if (got > 0) said.append(bytes, static_cast<std::size_t>(got));
      for (std::size_t end; (end = said.find('\n')) != std::string::npos;) {
        const std::string path = said.substr(0, end);
        said.erase(0, end + 1);
        ASSERT_LT(checked, expected.files.size()) << path;
        const std::string name = output_name("t", wav, static_cast<int>(checked + 1));
        ASSERT_EQ(path, kind == named_kind::wavpack
                            ? flac_name("t", static_cast<int>(checked + 1)).substr(0, 4) + ".wv"
                            : name);
        EXPECT_EQ(check_with_outside_tool(dir, path, expected.files[checked], kind), "");
        ++checked;
      }
      continue;  // lines first: the tool waits for more input meanwhile
    }
    if (fds[1].revents != 0) {
      const ssize_t got = read(child.err, bytes, sizeof bytes);
      err_open = got > 0;
      if (got > 0) err.append(bytes, static_cast<std::size_t>(got));
    }
    if (child.in >= 0 && fds[2].revents != 0) {
      const std::size_t step = std::min(chunk, input.size() - fed);
      const ssize_t sent = write(child.in, input.data() + fed, step);
      if (sent > 0) fed += static_cast<std::size_t>(sent);
      if (sent <= 0 || fed == input.size()) {
        close(child.in);
        child.in = -1;
      } else {
        usleep(1000);
      }
    }
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.out);
  close(child.err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
  EXPECT_EQ(checked, expected.files.size());
}

TEST(Pipeline, EachPrintedPathIsAWholeFileWhenItsLineArrives) {
  if (run_shell("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "no python3";
  const std::string input = album(6, 400);  // 5.6 MB, fed 40,000 bytes at a time
  for (bool wav : {false, true})
    for (bool atomic : {false, true}) {
      SCOPED_TRACE(std::string(wav ? "WAV" : "raw") + (atomic ? " --atomic" : ""));
      files args = {"--print-done", "-", "t", wav ? "WAV" : "raw", "0"};
      if (atomic) args.insert(args.begin(), "--atomic");
      check_lines_as_they_come(args, wav ? named_kind::wav : named_kind::raw, input);
    }
  // WavPack files, several encoded at once, each named once whole.
  if (run_shell("command -v wvunpack >/dev/null") != 0) return;
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    SCOPED_TRACE(std::string("--wavpack ") + jobs);
    check_lines_as_they_come({"--wavpack", jobs, "--print-done", "-", "t"}, named_kind::wavpack,
                             input);
  }
}

// How many bytes of samples ffmpeg decodes `path` to, at 44.1 kHz; -1
// when it does not decode.
long long decoded_bytes(const std::string& path) {
  std::string out;
  if (run_shell("ffmpeg -v error -i '" + path + "' -f s16le -ar 44100 -ac 2 - | wc -c", &out) != 0)
    return -1;
  return std::stoll(out);
}

// The tool reads a pipe in blocks of 256 KiB (with any option). The
// writer sends the first track, its silent frame and the first frames of
// the second, past the end of the fourth block but fewer than 100 (what
// an encoder is handed at once): the cutter then ends the first file, and
// the reader waits for more of the pipe. The writer sends the rest only
// once the first file's line has arrived, which it must while the pipe
// waits, at any --jobs, for each kind encoded whole.
TEST(Pipeline, AFileIsNamedWhileThePipeWaitsForTheNext) {
  if (run_shell("command -v ffmpeg >/dev/null && command -v wvunpack >/dev/null") != 0)
    GTEST_SKIP() << "no ffmpeg or wvunpack";
  struct waiting_case {
    files args;
    const char* extension;
  };
  const std::vector<waiting_case> cases = {
      {{"--opus"}, ".opus"},          {{"--opus", "--jobs=3"}, ".opus"},
      {{"--opus", "--jobs=1"}, ".opus"}, {{"--mp3"}, ".mp3"},
      {{"--mp3", "--jobs=4"}, ".mp3"}, {{"--wavpack"}, ".wv"},
      {{"--wavpack", "--jobs=2"}, ".wv"},
  };
  const int frames = 439;  // and a silent frame: 5 frames of track 2 in the fourth block
  const std::size_t first_part = 4 * 262144 + 16 * 2352;
  const std::string input = album(3, frames);
  const std::string track_1 = input.substr(0, std::size_t(frames) * 2352);
  for (const waiting_case& c : cases) {
    std::string what;
    for (const auto& word : c.args) what += word + " ";
    SCOPED_TRACE(what);
    scratch_dir dir;
    files args = c.args;
    for (const char* word : {"--print-done", "-", "t"}) args.push_back(word);
    run_options piped;
    piped.stdin_is_pipe = true;
    child_process child = start_mutecut(dir.path(), args, piped);
    std::size_t fed = 0;
    while (fed < first_part) {
      const ssize_t sent = write(child.in, input.data() + fed, first_part - fed);
      ASSERT_GT(sent, 0);
      fed += static_cast<std::size_t>(sent);
    }
    // The first line, before any more input. A tool that holds it back
    // until the input ends never gives it: the alarm ends the test then
    // (a hang guard).
    std::string said;
    alarm(60);
    while (said.find('\n') == std::string::npos) {
      char bytes[4096];
      const ssize_t got = read(child.out, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      said.append(bytes, static_cast<std::size_t>(got));
    }
    alarm(0);
    const std::string first_line = "t001" + std::string(c.extension) + "\n";
    EXPECT_EQ(said, first_line) << "no line for the first file while the pipe waits";
    if (said == first_line) {
      // Whole when its line arrives.
      const std::string path = dir / ("t001" + std::string(c.extension));
      if (std::string(c.extension) == ".wv")
        EXPECT_EQ(check_with_outside_tool(dir, path, track_1, named_kind::wavpack), "");
      else
        EXPECT_NEAR(decoded_bytes(path), static_cast<long long>(track_1.size()), 16);
    }
    while (fed < input.size()) {
      const ssize_t sent = write(child.in, input.data() + fed, input.size() - fed);
      if (sent <= 0) break;
      fed += static_cast<std::size_t>(sent);
    }
    close(child.in);
    child.in = -1;
    const run_result r = finish_child(child, run_options{});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(said + r.out, first_line + "t002" + c.extension + "\nt003" + c.extension + "\n");
  }
}

// Whether `name` is a temporary file of the tool's.
bool is_temporary(const std::string& name) { return !name.empty() && name[0] == '.'; }

TEST(Pipeline, SignalsAtRandomPointsLeaveOnlyWholeFiles) {
  const std::string input = album(12, 400);  // 11 MB
  std::mt19937 random(20261221);
  int interrupted = 0, with_whole_files = 0;
  for (int run = 0; run < 60; ++run) {
    const bool wav = run % 2 == 0;
    const bool piped = run % 3 == 0;
    const int signal_number = run % 4 < 2 ? SIGINT : SIGTERM;
    const expected_split expected = expect_split(input, wav);
    scratch_dir dir;
    if (!piped) write_file(dir / "in.raw", input);
    write_file(dir / output_name("t", wav, 3), "an old file, replaced only whole");
    run_options options;
    options.stdin_is_pipe = piped;
    options.stdin_bytes = input;
    // Three runs of seven write under the final names, with an option
    // beside: the file in progress is removed as the signal ends the run.
    const bool atomic = run % 7 >= 3;
    files args = {atomic ? "--atomic" : "--threshold=0", piped ? "-" : "in.raw", "t",
                  wav ? "WAV" : "raw"};
    if (run % 5 == 0) args.insert(args.begin(), "--cue=c.cue");
    child_process child = start_mutecut(dir.path(), args, options);
    // The signal comes at a random point: after a random pause, in one run
    // of two once a random number of files (1 to 6 of 12) stand under
    // their names, so that some runs are stopped with whole files made
    // however fast the build runs.
    const unsigned pause_us = std::uniform_int_distribution<unsigned>(0, 30000)(random);
    const int files_first = run % 2 == 0 ? 0 : 1 + static_cast<int>(random() % 6);
    const pid_t killer = fork();
    if (killer == 0) {
      for (int wait = 0; wait < 20000 && files_first > 0; ++wait) {
        int whole = 0;
        for (const std::string& name : list_dir(dir.path()))
          whole += !is_temporary(name) && name != "in.raw" && name != "c.cue" &&
                   name != output_name("t", wav, 3);
        if (whole >= files_first) break;
        usleep(500);
      }
      usleep(pause_us);
      kill(child.pid, signal_number);
      _exit(0);
    }
    const run_result r = finish_child(child, options);
    waitpid(killer, nullptr, 0);
    const std::string what = "run " + std::to_string(run) + ": status " +
                             std::to_string(r.status) + " " + r.err;
    // Ended by the signal, as an uncaught one would end it, or complete.
    ASSERT_TRUE(r.status == 0 || r.status == 128 + signal_number) << what;
    if (r.status != 0) ++interrupted;
    EXPECT_EQ(r.err, "") << what;
    std::size_t new_files = 0, last_new = 0;
    bool old_file_left = false;
    for (const std::string& name : list_dir(dir.path())) {
      ASSERT_FALSE(is_temporary(name)) << what << ": " << name;
      if (name == "in.raw" || name == "c.cue") continue;
      std::size_t number = 0;
      for (std::size_t i = 1; i <= expected.files.size(); ++i)
        if (name == output_name("t", wav, static_cast<int>(i))) number = i;
      ASSERT_NE(number, 0u) << what << ": " << name;
      const std::string bytes = read_file(dir / name);
      if (number == 3 && bytes == "an old file, replaced only whole") {
        old_file_left = true;
        continue;
      }
      const std::string& frames = expected.files[number - 1];
      const std::string wanted =
          wav ? our_header(static_cast<std::uint32_t>(frames.size())) + frames : frames;
      ASSERT_TRUE(bytes == wanted) << what << ": " << name << " is not whole";
      ++new_files;
      last_new = std::max(last_new, number);
    }
    // The whole files made before the signal all stay: they are the first.
    EXPECT_EQ(new_files, last_new) << what;
    // The old file goes only when its new one is made; written under its
    // name, the new one may be the file removed at the signal.
    if (last_new < 2 || (atomic && last_new < 3)) {
      EXPECT_TRUE(old_file_left) << what;
    }
    if (new_files != 0) ++with_whole_files;
  }
  std::printf("%d of 60 runs were interrupted, %d left whole files\n", interrupted,
              with_whole_files);
  EXPECT_GT(interrupted, 10);
  EXPECT_GT(with_whole_files, 10);
}

// A reader that goes away (`| head -1`) ends the run by SIGPIPE, as an
// interrupt would: its temporary files removed, every file under a final
// name whole.
TEST(Pipeline, AReaderThatGoesAwayLeavesNoTemporaryFile) {
  const std::string input = album(12, 40);
  // From a pipe a FLAC file is completed and named on a thread of its own,
  // a WavPack file by the worker that encoded it: the closed pipe meets
  // that thread's write.
  const std::vector<files> cases = {
      {"--flac", "--jobs=8", "--print-done", "in.raw", "t"},
      {"--flac", "--jobs=8", "--print-done", "-", "t"},
      {"--wavpack", "--jobs=8", "--print-done", "in.raw", "t"},
      {"--wavpack", "--jobs=8", "--print-done", "-", "t"},
      {"--wavpack", "--jobs=1", "-", "t"},
      {"--atomic", "--print-done", "in.raw", "t"},
      {"--atomic", "in.raw", "t"},
      {"--atomic", "--cue=a.cue", "in.raw", "t", "WAV"},
      // Written under its name: the file whose line met the closed pipe
      // is removed.
      {"--threshold=0", "in.raw", "t", "WAV"},
      {"--threshold=0", "-", "t"},
  };
  for (const auto& args : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    run_options options;
    options.stdin_is_pipe = std::find(args.begin(), args.end(), "-") != args.end();
    options.stdin_bytes = input;
    child_process child = start_mutecut(dir.path(), args, options);
    // Nobody reads the name lines: the first of them meets a closed pipe.
    close(child.out);
    child.out = open("/dev/null", O_RDONLY);
    const run_result r = finish_child(child, options);
    std::string what;
    for (const auto& word : args) what += word + " ";
    EXPECT_EQ(r.status, 128 + SIGPIPE) << what << r.err;
    for (const std::string& name : list_dir(dir.path())) {
      EXPECT_NE(name[0], '.') << what << "left " << name;
      // A file under an output name is whole: a WAV file's header gives
      // its length, a raw file is one the run named as done.
      const std::string bytes = read_file(dir / name);
      if (name.size() > 4 && name.substr(name.size() - 4) == ".wav") {
        ASSERT_GE(bytes.size(), 44u) << what << name;
        std::size_t data_bytes = 0;
        for (int i = 3; i >= 0; --i)
          data_bytes = data_bytes * 256 + static_cast<unsigned char>(bytes[40 + i]);
        EXPECT_EQ(bytes.size(), 44 + data_bytes) << what << name;
      } else if (name != "in.raw" && name != "a.cue" && bytes.compare(0, 4, "fLaC") != 0 &&
                 bytes.compare(0, 4, "wvpk") != 0) {
        EXPECT_NE(what.find("--print-done"), std::string::npos) << what << "left " << name;
      }
    }
  }
}

TEST(Pipeline, NoClobberRefusesAFolderWithAnEarlierRunsFiles) {
  struct clobber_case {
    const char* what;
    std::string prepare;  // shell commands run in the scratch folder first
    files args;
    std::string err;      // empty: the run goes ahead
  };
  const std::string hidden_sheet =
      "printf 'FILE \"in.raw\" BINARY\\nTRACK 01 AUDIO\\nINDEX 01 00:00:01\\n"
      "TRACK 02 AUDIO\\nINDEX 01 00:00:03\\n' > a.cue";
  const std::vector<clobber_case> cases = {
      {"no earlier files", "", {"in.raw", "t"}, ""},
      {"an earlier run with fewer tracks", "touch t.001", {"in.raw", "t"},
       "won't replace existing output t.001\n"},
      {"an earlier run with more tracks", "touch t.001 t.002 t.003 t.004", {"in.raw", "t"},
       "won't replace existing output t.001\n"},
      {"only a file past this run's last", "touch t.010 t.1000", {"in.raw", "t"},
       "won't replace existing output t.010\n"},
      // The lowest number, wherever the folder lists it among longer names.
      {"the lowest number among longer ones",
       "touch $(seq -f t.%g 1000 1030) && touch t.007 && touch $(seq -f t.%g 10000 10030)",
       {"in.raw", "t"}, "won't replace existing output t.007\n"},
      {"names that only look alike", "touch tt.001 t.01 t.001.bak T.001 t001.wav t.000 u.001",
       {"in.raw", "t"}, ""},
      {"WAV", "touch t.001 t002.wav", {"in.raw", "t", "WAV"},
       "won't replace existing output t002.wav\n"},
      {"a folder at an output name", "mkdir t.002", {"in.raw", "t"},
       "won't replace existing output t.002\n"},
      {"in --dir", "mkdir out && touch out/t.002", {"--dir=out", "in.raw", "t"},
       "won't replace existing output out/t.002\n"},
      {"in OUTFILE's folder", "mkdir out && touch out/t.005", {"in.raw", "out/t"},
       "won't replace existing output out/t.005\n"},
      {"a dry run refuses the same", "touch t.002", {"--list", "in.raw", "t"},
       "won't replace existing output t.002\n"},
      // The audio before track 1 is a hidden track, made as t.000.
      {"an earlier hidden track's file", hidden_sheet + " && touch t.000",
       {"--from-cue=a.cue", "in.raw", "t"}, "won't replace existing output t.000\n"},
      {"a dry run refuses the hidden track's file too", hidden_sheet + " && touch t.000",
       {"--list", "--from-cue=a.cue", "in.raw", "t"}, "won't replace existing output t.000\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(2) + silence(1) + audio(1, 2));
    ASSERT_EQ(run_shell("cd " + dir.path() + " && true " +
                        (c.prepare.empty() ? "" : "&& " + c.prepare)),
              0);
    const std::string before = [&] {
      std::string listing;
      run_shell("cd " + dir.path() + " && find . | sort", &listing);
      return listing;
    }();
    files args = c.args;
    args.insert(args.begin(), "--no-clobber");
    const run_result r = run_mutecut(dir.path(), args);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_TRUE(exists(dir / "t.002")) << c.what;
      continue;
    }
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    std::string after;
    run_shell("cd " + dir.path() + " && find . | sort", &after);
    EXPECT_EQ(after, before) << c.what << ": something was made or deleted";
  }
}

// A file of an output name that turns up after the first check is never
// deleted or renamed over: the run ends with the same refusal.
TEST(Pipeline, NoClobberNeverReplacesANameThatTurnsUpMidRun) {
  struct late_case {
    files args;
    std::string first, planted;  // the file to wait for, and the name planted then
  };
  const std::vector<late_case> cases = {
      {{"-", "t"}, "t.001", "t.005"},
      {{"--atomic", "-", "t", "WAV"}, "t001.wav", "t005.wav"},
      {{"--flac", "-", "t"}, "t001.flac", "t005.flac"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    run_options options;
    options.stdin_is_pipe = true;
    options.stdin_bytes = album(6, 40);
    options.pipe_chunk = 20000;
    options.pipe_pause_us = 20000;
    files args = c.args;
    args.insert(args.begin(), "--no-clobber");
    child_process child = start_mutecut(dir.path(), args, options);
    const pid_t planter = fork();
    if (planter == 0) {
      for (int wait = 0; wait < 5000 && !exists(dir / c.first); ++wait) usleep(1000);
      write_file(dir / c.planted, "planted");
      _exit(0);
    }
    const run_result r = finish_child(child, options);
    waitpid(planter, nullptr, 0);
    EXPECT_EQ(r.status, 255) << c.first;
    EXPECT_EQ(r.err, "won't replace existing output " + c.planted + "\n") << c.first;
    EXPECT_TRUE(read_file(dir / c.planted) == "planted") << c.first << ": the planted file was replaced";
    for (const std::string& name : list_dir(dir.path()))
      EXPECT_NE(name[0], '.') << c.first << " left " << name;
  }
}

// Under nohup SIGHUP comes ignored, and a run leaves it so: a hangup in the
// middle of an --atomic or --flac run (each with a temporary file open)
// changes nothing.
TEST(Pipeline, AHangupTheCallerIgnoresStaysIgnored) {
  const std::string input = album(3, 60);
  // A FLAC run makes no file without input audio: none after the last gap.
  model_rules flac_rules;
  flac_rules.min_track = 1;
  const bool flac = run_shell("command -v flac >/dev/null") == 0;
  for (const char* mode : {"--atomic", "--flac"}) {
    const expected_split expected =
        expect_split(input, false, mode == std::string("--flac") ? flac_rules : model_rules{});
    if (mode == std::string("--flac") && !flac) continue;
    scratch_dir dir;
    run_options options;
    options.stdin_is_pipe = true;
    options.wrapper = {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""};
    child_process child = start_mutecut(dir.path(), {mode, "-", "t"}, options);
    // The first frames, then the hangup once the first temporary file is
    // there, while the run waits for more of the pipe.
    const std::size_t first = 20 * FRAME;
    ASSERT_EQ(write(child.in, input.data(), first), static_cast<ssize_t>(first));
    bool made = false;
    while (!made && waitpid(child.pid, nullptr, WNOHANG) == 0) {
      for (const std::string& name : list_dir(dir.path())) made |= name[0] == '.';
      if (!made) usleep(1000);
    }
    ASSERT_TRUE(made) << mode;
    ASSERT_EQ(kill(child.pid, SIGHUP), 0);
    options.stdin_bytes = input.substr(first);
    const run_result r = finish_child(child, options);
    ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
    ASSERT_EQ(list_dir(dir.path()).size(), expected.files.size()) << mode;
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
      const int number = static_cast<int>(i + 1);
      const std::string made_file =
          mode == std::string("--flac") ? decode_flac(dir / flac_name("t", number))
                                        : read_file(dir / output_name("t", false, number));
      EXPECT_TRUE(made_file == expected.files[i]) << mode << " file " << number;
    }
  }
}

// A signal that comes while the run waits for more of its pipe ends it
// at once, with no file left, whatever threads the run has started: the
// pipe stays open until well after the signal.
TEST(Pipeline, ASignalWhileThePipeWaitsEndsTheRunAtOnce) {
  const bool flac = run_shell("command -v flac >/dev/null") == 0;
  const std::vector<files> modes = {{"--atomic"}, {"--flac", "--jobs=1"}, {"--flac", "--jobs=4"}};
  for (const files& mode : modes) {
    if (mode[0] == "--flac" && !flac) continue;
    const std::string what = mode.back();
    scratch_dir dir;
    run_options options;
    options.stdin_is_pipe = true;
    files args = mode;
    args.insert(args.end(), {"-", "t"});
    child_process child = start_mutecut(dir.path(), args, options);
    const std::string first = audio(20);
    ASSERT_EQ(write(child.in, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    // The first file's temporary is there and its encoders have started.
    bool made = false;
    for (int wait = 0; wait < 10000 && !made && waitpid(child.pid, nullptr, WNOHANG) == 0; ++wait) {
      for (const std::string& name : list_dir(dir.path())) made |= name[0] == '.';
      if (!made) usleep(1000);
    }
    ASSERT_TRUE(made) << what;
    usleep(100000);
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    usleep(300000);
    const run_result r = finish_child(child, options);
    EXPECT_EQ(r.status, 128 + SIGTERM) << what << ": " << r.err;
    EXPECT_EQ(list_dir(dir.path()), files{}) << what;
  }
}

// The README's pipeline recipes, run word for word on generated albums.
TEST(Pipeline, RecipesOfTheReadme) {
  scratch_dir dir;
  const int status = run_shell("sh " MUTECUT_SOURCE_DIR "/tests/pipeline_recipes_test.sh " MUTECUT_BINARY " " +
                               dir.path() + " 2>&1");
  if (status == 77) GTEST_SKIP() << "needs flac and GNU parallel";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace test
