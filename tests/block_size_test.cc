// The block sizes of the input's reads and the outputs' writes, as strace
// sees them: the plain command line keeps its 20,480-byte blocks, and any
// option gives blocks of 256 KiB. Every byte is still checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

struct traced_sizes {
  std::vector<long> reads;             // the input's, as asked for
  std::vector<long> writes;            // every output's, as made
  std::size_t output_files = 0;
};

// The number after the last ", " before the result: a read's or write's
// byte count.
long count_of(const std::string& line) {
  const std::size_t equals = line.rfind(") = ");
  const std::size_t comma = line.rfind(", ", equals);
  return std::stol(line.substr(comma + 2, equals - comma - 2));
}

traced_sizes read_trace(const std::string& trace) {
  traced_sizes sizes;
  std::string input_fd = "-";
  std::set<std::string> output_fds;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.rfind(") = ");
    if (equals == std::string::npos) continue;
    const std::string result = line.substr(equals + 4);
    if (line.find("openat(AT_FDCWD, \"in.raw\"") == 0) input_fd = result;
    if (line.rfind("openat(", 0) == 0 && line.find("song") != std::string::npos &&
        result.find_first_not_of("0123456789") == std::string::npos) {
      output_fds.insert(result);
      ++sizes.output_files;
    }
    if (line.rfind("close(", 0) == 0) output_fds.erase(line.substr(6, line.find(')') - 6));
    if (line.rfind("read(" + input_fd + ",", 0) == 0) sizes.reads.push_back(count_of(line));
    for (const std::string& fd : output_fds)
      if (line.rfind("write(" + fd + ",", 0) == 0) sizes.writes.push_back(count_of(line));
  }
  return sizes;
}

TEST(Streams, BlocksAreLargeWithAnyOption) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  // Two tracks of 1,646,400 bytes together: several large blocks each.
  const std::string input = audio(400) + silence(1) + audio(300, 2);
  const std::string sheet =
      "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 01 00:05:00\n";
  struct block_case {
    std::vector<std::string> args;
    long block;
    bool writes;
  };
  const std::vector<block_case> cases = {
      {{"in.raw", "song"}, 20480, true},
      {{"in.raw", "song", "WAV"}, 20480, true},
      {{"--", "in.raw", "song"}, 262144, true},
      {{"--dir=.", "in.raw", "song", "WAV"}, 262144, true},
      {{"--atomic", "in.raw", "song"}, 262144, true},
      {{"--from-cue=in.cue", "in.raw", "song", "WAV"}, 262144, true},
      {{"--list", "in.raw", "song"}, 262144, false},
      {{"--list", "--checksums", "in.raw", "song"}, 262144, false},
  };
  for (const block_case& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    write_file(dir / "in.cue", sheet);
    run_options traced;
    // LeakSanitizer, in a sanitizer build, cannot run under ptrace.
    traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace",
                      "-o", dir / "trace", "-e", "trace=openat,read,write,close",
                      "-e", "signal=none"};
    const run_result r = run_mutecut(dir.path(), c.args, traced);
    ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    const traced_sizes sizes = read_trace(read_file(dir / "trace"));
    // Whole blocks but the last, shorter, and the empty read at the end.
    ASSERT_GE(sizes.reads.size(), 3u) << c.args[0];
    for (long asked : sizes.reads) EXPECT_EQ(asked, c.block) << c.args[0];
    if (!c.writes) continue;
    EXPECT_EQ(sizes.output_files, 2u) << c.args[0];
    std::size_t whole = 0, other = 0;
    for (long made : sizes.writes) {
      EXPECT_LE(made, c.block) << c.args[0];
      (made == c.block ? whole : other) += 1;
    }
    // Each file's last bytes, and a WAVE header, may go out short.
    EXPECT_GE(whole, input.size() / c.block - 2) << c.args[0];
    EXPECT_LE(other, 2 * sizes.output_files) << c.args[0];
  }
}

// A FLAC image is decoded from blocks of 256 KiB of its bytes with an
// option; the plain command line reads as the decoder asks, as before.
TEST(Streams, AnImageIsReadInLargeBlocksWithAnOption) {
  if (access("/usr/bin/strace", X_OK) != 0 || run_shell("command -v flac >/dev/null") != 0)
    GTEST_SKIP() << "no strace or flac";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2000) + silence(1) + audio(1000, 2));
  ASSERT_EQ(run_shell("cd '" + dir.path() + "' && flac -s --force-raw-format --endian=little"
                      " --sign=signed --channels=2 --bps=16 --sample-rate=44100 in.raw"
                      " -o in.flac"),
            0);
  for (bool option : {false, true}) {
    run_options traced;
    traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace",
                      "-o", dir / "trace", "-e", "trace=openat,read,pread64",
                      "-e", "signal=none"};
    std::vector<std::string> args = {"in.flac", "song"};
    if (option) args.insert(args.begin(), "--dir=.");
    const run_result r = run_mutecut(dir.path(), args, traced);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string image_fd = "-";
    std::size_t large = 0, other = 0;
    std::istringstream lines(read_file(dir / "trace"));
    for (std::string line; std::getline(lines, line);) {
      const std::size_t equals = line.rfind(") = ");
      if (equals == std::string::npos) continue;
      if (line.find("openat(AT_FDCWD, \"in.flac\"") == 0) image_fd = line.substr(equals + 4);
      if (line.rfind("pread64(" + image_fd + ",", 0) != 0) continue;
      // pread64(fd, "..."..., COUNT, OFFSET) = GOT
      const std::size_t offset_comma = line.rfind(", ", equals);
      const std::size_t count_comma = line.rfind(", ", offset_comma - 1);
      const long count = std::stol(line.substr(count_comma + 2, offset_comma - count_comma - 2));
      EXPECT_LE(count, 262144) << line;
      (count == 262144 ? large : other) += 1;
    }
    // The probe's few bytes at the start, then the decoder's reads.
    if (option) {
      EXPECT_GE(large, 4u);
      EXPECT_LE(other, 4u);
    } else {
      EXPECT_EQ(large, 0u);
      EXPECT_GE(other, 20u);
    }
  }
}

}  // namespace
}  // namespace test
