#include "sheet/cd_time.h"

#include <cinttypes>
#include <cstdio>

std::string cd_time(std::uint64_t frames, int minute_digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%0*" PRIu64 ":%02u:%02u", minute_digits,
                frames / (60 * FRAMES_PER_SECOND),
                static_cast<unsigned>(frames / FRAMES_PER_SECOND % 60),
                static_cast<unsigned>(frames % FRAMES_PER_SECOND));
  return text;
}

std::string cue_position(std::uint64_t frames) { return cd_time(frames, 2); }
