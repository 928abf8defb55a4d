#include "analysis/accuraterip_offset.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/cd_audio.h"

namespace {

// Stereo samples (4-byte words) in a frame.
constexpr std::size_t FRAME_SAMPLES = 588;
constexpr std::size_t WINDOW_SAMPLES = FRAME_SAMPLES + 2 * MAX_ACCURATERIP_SHIFT;

std::uint32_t word_at(const unsigned char* pcm) {
  return static_cast<std::uint32_t>(pcm[0]) | static_cast<std::uint32_t>(pcm[1]) << 8 |
         static_cast<std::uint32_t>(pcm[2]) << 16 | static_cast<std::uint32_t>(pcm[3]) << 24;
}

// The track's samples from `pcm` (`count`, all its own), frame by frame.
void take_samples(shifted_track_sums& track, const unsigned char* pcm, std::size_t count) {
  track.taken += count;
  std::size_t bytes = 4 * count;
  while (bytes > 0) {
    if (track.in_frame == 0 && bytes >= FRAME_BYTES) {
      add_accuraterip_frame(track.sums, pcm);
      pcm += FRAME_BYTES;
      bytes -= FRAME_BYTES;
      continue;
    }
    const std::size_t step = std::min(bytes, FRAME_BYTES - track.in_frame);
    std::memcpy(track.frame + track.in_frame, pcm, step);
    track.in_frame += step;
    pcm += step;
    bytes -= step;
    if (track.in_frame == FRAME_BYTES) {
      add_accuraterip_frame(track.sums, track.frame);
      track.in_frame = 0;
    }
  }
}

// Silence for the track: `count` samples of zeros.
void take_silence(shifted_track_sums& track, std::uint64_t count) {
  static const unsigned char zeros[FRAME_BYTES] = {};
  while (count > 0) {
    const std::size_t step = count < FRAME_SAMPLES ? static_cast<std::size_t>(count) : FRAME_SAMPLES;
    take_samples(track, zeros, step);
    count -= step;
  }
}

}  // namespace

std::uint32_t frame450_sum(const std::uint32_t* samples) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < FRAME_SAMPLES; ++k) sum += static_cast<std::uint32_t>(k + 1) * samples[k];
  return sum;
}

frame450_window start_frame450_window(std::uint64_t track_start) {
  frame450_window window;
  window.from = track_start + FRAME450_START - MAX_ACCURATERIP_SHIFT;
  window.samples.assign(WINDOW_SAMPLES, 0);
  return window;
}

void add_input_samples(frame450_window& window, const unsigned char* pcm, std::size_t count) {
  const std::uint64_t begin = std::max(window.fed, window.from);
  const std::uint64_t end = std::min(window.fed + count, window.from + WINDOW_SAMPLES);
  for (std::uint64_t at = begin; at < end; ++at)
    window.samples[at - window.from] = word_at(pcm + 4 * (at - window.fed));
  window.fed += count;
}

std::vector<int> frame450_shifts(const frame450_window& window,
                                 const std::vector<std::uint32_t>& sums) {
  std::vector<std::uint32_t> wanted = sums;
  std::sort(wanted.begin(), wanted.end());
  const std::uint32_t* x = window.samples.data();
  // The sum at the lowest shift, and the plain sum of the same samples:
  // one sample on, each sample's weight falls by one (the plain sum comes
  // off) and the new last sample comes in at 588.
  std::uint32_t weighted = frame450_sum(x), plain = 0;
  for (std::size_t k = 0; k < FRAME_SAMPLES; ++k) plain += x[k];
  std::vector<int> shifts;
  for (std::size_t j = 0;; ++j) {
    if (std::binary_search(wanted.begin(), wanted.end(), weighted))
      shifts.push_back(static_cast<int>(j) - MAX_ACCURATERIP_SHIFT);
    if (j + FRAME_SAMPLES == WINDOW_SAMPLES) break;
    const std::uint32_t in = x[j + FRAME_SAMPLES];
    weighted = weighted - plain + static_cast<std::uint32_t>(FRAME_SAMPLES) * in;
    plain = plain - x[j] + in;
  }
  return shifts;
}

std::vector<shift_votes> shifts_by_agreement(const std::vector<std::vector<int>>& track_shifts) {
  std::map<int, unsigned> tracks;
  for (std::vector<int> shifts : track_shifts) {
    std::sort(shifts.begin(), shifts.end());
    shifts.erase(std::unique(shifts.begin(), shifts.end()), shifts.end());
    for (int shift : shifts) ++tracks[shift];
  }
  std::vector<shift_votes> votes;
  for (const auto& [shift, count] : tracks) votes.push_back({shift, count});
  std::stable_sort(votes.begin(), votes.end(), [](const shift_votes& a, const shift_votes& b) {
    if (a.tracks != b.tracks) return a.tracks > b.tracks;
    return std::abs(a.shift) < std::abs(b.shift);
  });
  return votes;
}

shifted_track_sums start_shifted_track_sums(std::uint64_t track_start,
                                            std::uint64_t track_samples, int shift,
                                            bool first_track, bool last_track) {
  shifted_track_sums track;
  track.first = static_cast<std::int64_t>(track_start) + shift;
  track.samples = track_samples;
  track.last_track = last_track;
  track.sums.first_track = first_track;
  // What comes before the input's start is silence.
  if (track.first < 0)
    take_silence(track, std::min<std::uint64_t>(static_cast<std::uint64_t>(-track.first), track_samples));
  return track;
}

void add_input_samples(shifted_track_sums& track, const unsigned char* pcm, std::size_t count) {
  const std::uint64_t fed = track.fed;
  track.fed += count;
  // The input sample the track needs next, and how many more it needs.
  const std::int64_t next = track.first + static_cast<std::int64_t>(track.taken);
  const std::uint64_t wanted = track.samples - track.taken;
  if (wanted == 0 || static_cast<std::int64_t>(fed + count) <= next) return;
  const std::uint64_t skip = static_cast<std::uint64_t>(next) - fed;
  const std::uint64_t here = std::min<std::uint64_t>(count - skip, wanted);
  take_samples(track, pcm + 4 * skip, static_cast<std::size_t>(here));
}

void finish_shifted_track_sums(shifted_track_sums& track, std::uint32_t& v1, std::uint32_t& v2) {
  // What comes after the input's end is silence; a part frame is made
  // whole.
  take_silence(track, track.samples - track.taken);
  if (track.in_frame > 0) take_silence(track, (FRAME_BYTES - track.in_frame) / 4);
  accuraterip_sums(track.sums, track.last_track, v1, v2);
}
