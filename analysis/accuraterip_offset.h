// Finding the offset a rip was made at from AccurateRip's frame-450 sums,
// and confirming it by a track's whole sums at that offset. A shift s
// means that sample i of the corrected audio is sample i + s of the input:
// an input that starts with s samples before the database's audio has
// shift +s. Samples before the input's start and after its end are
// silence. Both are fed the input's samples in order, from its first, in
// pieces of any size, as little-endian PCM (4 bytes a sample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/checksums.h"

// The shifts searched: a drive's read offset is within five frames.
constexpr int MAX_ACCURATERIP_SHIFT = 2940;
// The first sample of a track's frame 450, from the track's start.
constexpr std::uint64_t FRAME450_START = 450 * 588;

// The v1 sum of one frame's 588 samples, weighted 1 to 588.
std::uint32_t frame450_sum(const std::uint32_t* samples);

// The input's samples that frame 450 of a track can be at any shift: from
// 2,940 before it to 2,940 after it.
struct frame450_window {
  std::uint64_t from = 0;              // the input sample samples[0] is
  std::vector<std::uint32_t> samples;  // silence where the input has none
  std::uint64_t fed = 0;               // input samples fed so far
};
// The window of the track whose first sample is `track_start` (in input
// samples, at shift 0).
frame450_window start_frame450_window(std::uint64_t track_start);
void add_input_samples(frame450_window& window, const unsigned char* pcm, std::size_t count);
// Every shift, lowest first, at which the frame-450 sum is one of `sums`
// (the responses' for the track); each shift costs a constant time.
std::vector<int> frame450_shifts(const frame450_window& window,
                                 const std::vector<std::uint32_t>& sums);

// The shifts found, with how many tracks found each: most tracks first,
// then the shift nearest 0.
struct shift_votes {
  int shift = 0;
  unsigned tracks = 0;
};
std::vector<shift_votes> shifts_by_agreement(const std::vector<std::vector<int>>& track_shifts);

// A track's v1 and v2 sums at a shift, as checksums.h takes them (the
// disc's first track leaving out its first 2,939 samples, its last track
// its last 2,940).
struct shifted_track_sums {
  std::int64_t first = 0;    // the input sample the track starts at
  std::uint64_t samples = 0;  // the track's length, whole frames
  bool last_track = false;
  std::uint64_t taken = 0;    // the track's samples summed or held so far
  std::uint64_t fed = 0;      // input samples fed so far
  file_sums sums;
  unsigned char frame[2352];  // a frame of the track not yet whole
  std::size_t in_frame = 0;   // its bytes held
};
// The track that starts at input sample `track_start` (at shift 0) and
// holds `track_samples` samples, at `shift`.
shifted_track_sums start_shifted_track_sums(std::uint64_t track_start,
                                            std::uint64_t track_samples, int shift,
                                            bool first_track, bool last_track);
void add_input_samples(shifted_track_sums& track, const unsigned char* pcm, std::size_t count);
// The sums once the input has ended (what it did not reach is silence).
void finish_shifted_track_sums(shifted_track_sums& track, std::uint32_t& v1, std::uint32_t& v2);
