// Where a track lies in the input: what the cutter decides, and what a
// cue sheet of the run writes.
#pragma once

#include <cstdint>

// Where a track starts in the input, in frames from the first audio byte,
// and where the gap before it starts, if one does.
struct track_mark {
  std::uint64_t start = 0;
  bool after_gap = false;
  std::uint64_t gap_start = 0;
};
