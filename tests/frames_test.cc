// The silence test on single frames.
#include <gtest/gtest.h>

#include <cstring>

#include "split/frames.h"

namespace {

TEST(IsSilentFrame, OnlyAnAllZeroFrameIsSilent) {
  unsigned char zero[FRAME_BYTES] = {};
  unsigned char frame[FRAME_BYTES] = {};
  EXPECT_TRUE(is_silent_frame(frame, zero));
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, FRAME_BYTES / 2,
                         FRAME_BYTES - 1}) {
    std::memset(frame, 0, sizeof frame);
    frame[at] = 1;
    EXPECT_FALSE(is_silent_frame(frame, zero)) << "byte " << at;
  }
}

}  // namespace
