// FLAC by pieces end to end: each track is cut into pieces of whole
// blocks, encoded by the --jobs encoders at once and stitched. The files'
// STREAMINFO and frames are checked byte for byte against what the flac
// command writes for the same track at the same level, for every level and
// several numbers of encoders, from a file and from a pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

// The STREAMINFO body and every byte after the last metadata block; empty
// when `flac` is not a FLAC stream.
std::string info_and_frames(const std::string& flac) {
  if (flac.compare(0, 4, "fLaC") != 0) return "";
  std::size_t at = 4;
  std::string info;
  for (bool last = false; !last;) {
    if (at + 4 > flac.size()) return "";
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(flac[i]); };
    last = (byte(at) & 0x80) != 0;
    const std::size_t length = byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if ((byte(at) & 0x7F) == 0) info = flac.substr(at + 4, length);
    at += 4 + length;
  }
  return info + flac.substr(at);
}

TEST(FlacPieces, EveryTrackIsTheFlacCommandsStream) {
  if (run_shell("command -v flac >/dev/null") != 0) GTEST_SKIP() << "no flac";
  // A track shorter than a piece, one of two pieces and more with its last
  // block short, and one a few samples longer than a piece of 4,096-sample
  // blocks (245,760 samples).
  const std::vector<std::string> tracks = {audio(100), audio(1000, 2), audio(418, 3)};
  const std::string input = tracks[0] + silence(1) + tracks[1] + silence(1) + tracks[2];
  scratch_dir dir;
  write_file(dir / "in.raw", input);
  for (int level = 0; level <= 8; ++level) {
    const std::string flag = "-" + std::to_string(level);
    std::vector<std::string> expected;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
      write_file(dir / "track.raw", tracks[t]);
      ASSERT_EQ(run_shell("cd '" + dir.path() + "' && flac -s -f " + flag +
                          " --force-raw-format --endian=little --sign=signed --channels=2"
                          " --bps=16 --sample-rate=44100 track.raw -o track.flac"),
                0);
      expected.push_back(info_and_frames(read_file(dir / "track.flac")));
    }
    for (const char* jobs : {"1", "2", "16"}) {
      for (bool pipe : {false, true}) {
        const std::string what = "level " + std::to_string(level) + ", --jobs=" + jobs +
                                 (pipe ? ", from a pipe" : ", from a file");
        scratch_dir out;
        run_options options;
        options.stdin_is_pipe = pipe;
        if (pipe) options.stdin_bytes = input;
        const run_result r = run_mutecut(
            out.path(),
            {"--flac", "--flac-level=" + std::to_string(level), std::string("--jobs=") + jobs,
             pipe ? "-" : dir / "in.raw", "t"},
            options);
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(list_dir(out.path()),
                  (std::vector<std::string>{"t001.flac", "t002.flac", "t003.flac"}))
            << what;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
          const std::string name = out / ("t00" + std::to_string(t + 1) + ".flac");
          EXPECT_TRUE(info_and_frames(read_file(name)) == expected[t]) << what << ", track "
                                                                       << t + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace test
