// The tool's promise under stress: every audio frame reaches exactly one
// output file, in order, byte for byte, or the run ends with status 255 and
// a message. Generated inputs, a sweep of write failures at every size, and
// careless or hostile inputs and names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// A random recording: runs of audio and silence, with audio frames of every
// awkward kind, an optional WAVE header and an optional short tail.
std::string random_input(std::mt19937& random) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::string input;
  if (pick(0, 3) == 0) input += our_header(static_cast<std::uint32_t>(pick(0, 99999)));
  const int runs = pick(0, 8);
  for (int r = 0; r < runs; ++r) {
    if (pick(0, 1) == 0) {
      input += silence(static_cast<std::size_t>(pick(1, 4)));
      continue;
    }
    const int frames = pick(1, 5);
    for (int f = 0; f < frames; ++f) {
      switch (pick(0, 3)) {
        case 0: input += zero_but(static_cast<std::size_t>(pick(0, FRAME - 1)),
                                  static_cast<unsigned char>(pick(1, 255)));
                break;
        case 1: input += zero_but(static_cast<std::size_t>(pick(1, FRAME - 1)));
                input[input.size() - FRAME] = '\0';  // zero first byte
                break;
        default: input += audio(1, static_cast<unsigned>(random()));
      }
    }
  }
  if (pick(0, 2) == 0) input += audio(1, 77).substr(0, static_cast<std::size_t>(pick(1, FRAME - 1)));
  return input;
}

TEST(Promise, GeneratedInputsSplitExactly) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 300; ++round) {
    const std::string input = random_input(random);
    const bool wav = random() % 2 == 0;
    const int count = static_cast<int>(random() % 4);
    const bool piped = random() % 3 == 0;
    scratch_dir dir;
    files args = {piped ? "/dev/stdin" : "in.raw", "t"};
    if (wav) args.push_back("WAV");
    args.push_back(std::to_string(count));
    run_options options;
    if (piped) {
      options.stdin_is_pipe = true;
      options.stdin_bytes = input;
      options.pipe_chunk = 1 + random() % 5000;
    } else {
      write_file(dir / "in.raw", input);
    }
    run_result r = run_mutecut(dir.path(), args, options);
    const std::string what = "round " + std::to_string(round) +
                             (wav ? " WAV" : " raw") + " count " +
                             std::to_string(count) + (piped ? " piped" : "");
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    ASSERT_EQ(r.err, "") << what;
    ASSERT_EQ(check_complete_run(dir.path(), piped ? "" : "in.raw", "t", wav,
                                 count, expect_split(input, wav), r.out),
              "")
        << what;
  }
}

// Runs one input under every file-size limit from 0 past the largest file
// plus a stream buffer, raw and WAV. A run either completes exactly or
// reports the failure; files completed before a failure stay whole.
TEST(Promise, WriteFailuresAtEverySizeAreReported) {
  const std::string input = audio(12, 1) + silence(1) + audio(3, 2) +
                            silence(2) + audio(10, 3) + audio(1, 4).substr(0, 99);
  for (bool wav : {false, true}) {
    const expected_split expected = expect_split(input, wav);
    const std::size_t largest = 13 * FRAME + 44;
    std::vector<rlim_t> limits;
    for (rlim_t limit = 0; limit <= largest + 20480 + 97; limit += 97) limits.push_back(limit);
    for (rlim_t edge : {44u, 20480u, 20524u, 12u * 2352u, 13u * 2352u, 13u * 2352u + 44u})
      for (rlim_t near : {edge - 1, edge, edge + 1}) limits.push_back(near);
    int failures = 0, completes = 0;
    for (rlim_t limit : limits) {
      scratch_dir dir;
      write_file(dir / "in.raw", input);
      run_options limited;
      limited.file_size_limit = limit;
      run_result r = run_mutecut(dir.path(), {"in.raw", "t", wav ? "W" : "r", "1"}, limited);
      const std::string what = (wav ? "WAV, limit " : "raw, limit ") + std::to_string(limit);
      if (r.status == 0) {
        ++completes;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(check_complete_run(dir.path(), "in.raw", "t", wav, 1, expected, r.out), "")
            << what;
        continue;
      }
      ++failures;
      ASSERT_EQ(r.status, 255) << what;
      EXPECT_EQ(r.err, "write fails\n") << what;
      // Every file announced before the one that failed is complete.
      std::size_t announced = 0;
      for (std::size_t i = 0; i < expected.files.size(); ++i)
        if (r.out.find(output_name("t", wav, static_cast<int>(i + 1)) + ":\n") !=
            std::string::npos)
          announced = i + 1;
      ASSERT_GE(announced, 1u) << what;
      for (std::size_t i = 0; i + 1 < announced; ++i) {
        std::string frames = expected.files[i] + silence(1);
        if (wav) frames = our_header(static_cast<std::uint32_t>(frames.size())) + frames;
        EXPECT_TRUE(read_file(dir / output_name("t", wav, static_cast<int>(i + 1))) == frames)
            << what << ": file " << i + 1;
      }
      EXPECT_FALSE(exists(dir / output_name("t", wav, static_cast<int>(announced + 1)))) << what;
    }
    EXPECT_GT(failures, 100);
    EXPECT_GT(completes, 100);
  }
}

struct hostile_case {
  const char* what;
  std::string prepare;  // shell commands run in the scratch folder first
  files args;
  int status;
  std::string out;
  std::string err;
  std::string check;    // shell test that must hold afterwards
};

TEST(Promise, CarelessAndHostileInputs) {
  const std::string long_base(300, 'n');
  const std::string not_utf8 = "\xff\xfe\x80";
  const std::vector<hostile_case> cases = {
      {"input is a folder", "mkdir album", {"album", "t"}, 255, "",
       "can't open album\n", "test ! -e t.001"},
      {"input is /dev/null", "", {"/dev/null", "t"}, 0, "t.001:\n", "",
       "test -f t.001 && test ! -s t.001"},
      {"output is an empty folder", "mkdir t.001", {"in.raw", "t"}, 255, "",
       "can't open t.001\n", "test -d t.001"},
      {"output is a folder with files", "mkdir t.001 && touch t.001/keep",
       {"in.raw", "t"}, 255, "", "can't open t.001\n", "test -f t.001/keep"},
      {"output in a missing folder", "", {"in.raw", "gone/t"}, 255, "",
       "can't open gone/t.001\n", "test ! -e gone"},
      {"names that are not UTF-8", "", {"in.raw", not_utf8}, 0,
       not_utf8 + ".001:\n", "", "test -s '" + not_utf8 + ".001'"},
      {"a name too long for the file system", "", {"in.raw", long_base}, 255, "",
       "can't open " + long_base + ".001\n", "true"},
      {"a very long count", "", {"in.raw", "t", std::string(5000, '0') + "2"}, 0,
       "adding 2 frames of digital silence\nt.001:\n", "",
       "test $(wc -c < t.001) = $((3 * 2352))"},
      {"a very long mode argument", "", {"in.raw", "t", "W" + std::string(5000, 'x')},
       0, "t001.wav:\n", "", "test $(wc -c < t001.wav) = $((44 + 2352))"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(1));
    ASSERT_EQ(run_shell("cd " + dir.path() + " && true " +
                        (c.prepare.empty() ? "" : "&& " + c.prepare)),
              0)
        << c.what;
    run_result r = run_mutecut(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(run_shell("cd " + dir.path() + " && " + c.check), 0) << c.what;
  }
}

TEST(Promise, SlowPipeIsReadToItsEnd) {
  scratch_dir dir;
  const std::string input = audio(7, 1) + silence(1) + audio(9, 2) + silence(1);
  run_options slow;
  slow.stdin_is_pipe = true;
  slow.stdin_bytes = input;
  slow.pipe_chunk = 1500;  // frames arrive in pieces, with pauses between
  slow.pipe_pause_us = 2000;
  run_result r = run_mutecut(dir.path(), {"/dev/stdin", "t", "WAV"}, slow);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(check_complete_run(dir.path(), "", "t", true, 0,
                               expect_split(input, true), r.out),
            "");
}

TEST(Promise, FailedStandardOutputFailsTheRun) {
  if (run_shell("test -w /dev/full") != 0) GTEST_SKIP() << "no /dev/full";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2));
  std::string out;
  const int status = run_shell("cd " + dir.path() + " && " MUTECUT_BINARY
                               " in.raw t 2>&1 >/dev/full; echo $?", &out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "write fails\n255\n");
}

}  // namespace
}  // namespace test
