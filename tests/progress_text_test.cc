// Unit tests of the progress line's figures: the share, the audio times,
// the speed as a multiple of real time and the time left.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/progress.h"

namespace {

constexpr std::uint64_t SECOND = 176400;  // bytes of CD audio

struct text_case {
  std::uint64_t done, total;
  double seconds;
  std::string file, text;
};

TEST(ProgressText, FiguresOfKnownAndUnknownLengths) {
  const std::vector<text_case> cases = {
      {30 * SECOND, 60 * SECOND, 1.0, "t.001",
       "50%  0:30 of 1:00  30.0x real time  0:01 left  t.001"},
      {3600 * SECOND, 4000 * SECOND, 100.0, "out/t007.wav",
       "90%  1:00:00 of 1:06:40  36.0x real time  0:11 left  out/t007.wav"},
      {60 * SECOND, 60 * SECOND, 2.0, "f", "100%  1:00 of 1:00  30.0x real time  f"},
      {90 * SECOND, 0, 2.0, "t.001", "1:30  45.0x real time  t.001"},
      {SECOND, 60 * SECOND, 0.0, "", "1%  0:01 of 1:00  0.0x real time"},
      // Times to the nearest second: 30.6 s, 600.6 s and 18.6 s.
      {306 * SECOND / 10, 6006 * SECOND / 10, 1.0, "", "5%  0:31 of 10:01  30.6x real time  0:19 left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_text(c.done, c.total, c.seconds, c.file), c.text) << c.text;
}

}  // namespace
