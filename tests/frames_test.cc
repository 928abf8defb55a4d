// The silence tests on single frames.
#include <gtest/gtest.h>

#include <cstring>

#include "input/frames.h"

namespace {

TEST(IsSilentFrame, OnlyAnAllZeroFrameIsSilent) {
  unsigned char frame[FRAME_BYTES] = {};
  EXPECT_TRUE(is_silent_frame(frame));
  // Both ends, the second byte and the middle are tried, so a scan that skips an end, or reads
  // just one byte of each sample, fails here. The memset clears the byte set in the pass before.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, FRAME_BYTES / 2,
                         FRAME_BYTES - 1}) {
    std::memset(frame, 0, sizeof frame);
    frame[at] = 1;
    EXPECT_FALSE(is_silent_frame(frame)) << "byte " << at;
  }
}

// A frame of zeros with one 16-bit sample set.
void one_sample(unsigned char* frame, std::size_t index, int value) {
  std::memset(frame, 0, FRAME_BYTES);
  // Samples lie low byte first: -2 is 0xFFFE and becomes the bytes FE FF.
  frame[2 * index] = static_cast<unsigned char>(value & 0xFF);
  frame[2 * index + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

TEST(IsQuietFrame, EverySampleWithinTheThreshold) {
  struct quiet_case {
    int threshold;
    int sample;
    bool quiet;
  };
  // A sample equal to the threshold is quiet. At 32767 even -32768 passes, though its magnitude is
  // 32768, while -32767 at 32766 does not.
  const quiet_case cases[] = {
      {0, 0, true},      {0, 1, false},       {0, -1, false},
      {2, 2, true},      {2, -2, true},       {2, 3, false},
      {2, -3, false},    {32767, 32767, true}, {32767, -32768, true},
      {32766, -32767, false}, {1, 256, false},  // the high byte counts
  };
  unsigned char frame[FRAME_BYTES];
  for (const auto& c : cases)
    for (std::size_t index : {std::size_t{0}, std::size_t{1}, SAMPLES_PER_FRAME - 1}) {
      one_sample(frame, index, c.sample);
      EXPECT_EQ(is_quiet_frame(frame, c.threshold), c.quiet)
          << "threshold " << c.threshold << ", sample " << c.sample << " at " << index;
    }
}

}  // namespace
