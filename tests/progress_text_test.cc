// Unit tests of the progress line's figures: the share, the audio times,
// the speed as a multiple of real time and the time left; and the file's
// name shortened in its middle to fit a terminal's width, at UTF-8
// characters' edges.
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
  std::size_t width = 0;  // 0: any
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
      // 45 bytes of figures, two blanks, and the name in what is left.
      {30 * SECOND, 60 * SECOND, 1.0, "t.001",
       "50%  0:30 of 1:00  30.0x real time  0:01 left  t.001", 52},
      // The start's cut falls inside the two bytes of the e with diaeresis.
      {30 * SECOND, 60 * SECOND, 1.0, "out/Zo\xC3\xAB/Signals/01 - Opening.flac",
       "50%  0:30 of 1:00  30.0x real time  0:01 left  out/Zo... - Opening.flac", 72},
      // So does the end's: it starts after the character.
      {30 * SECOND, 60 * SECOND, 1.0, std::string(20, 'x') + "\xC3\xA9yyyy.flac",
       "50%  0:30 of 1:00  30.0x real time  0:01 left  xxxxx...yyyy.flac", 65},
      {30 * SECOND, 60 * SECOND, 1.0, "out/Zo\xC3\xAB/Signals/01 - Opening.flac",
       "50%  0:30 of 1:00  30.0x real time  0:01 left", 50},
  };
  for (const auto& c : cases) {
    const std::string text = progress_text(c.done, c.total, c.seconds, c.file, c.width);
    EXPECT_EQ(text, c.text) << c.text;
    if (c.width != 0) {
      EXPECT_LE(text.size(), c.width) << c.text;
    }
  }
}

}  // namespace
