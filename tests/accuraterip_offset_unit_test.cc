// The offset search and the sums at an offset, on an album of noise and
// the same album shifted both ways. The expected sums are independent:
// whipper's accuraterip-checksum on each track of the album as a WAV file
// (v1 and v2), and frame 450 summed in Python, the album's words made by
// the same generator there:
//   s = 1; for each word: s = (s * 1664525 + 1013904223) % 2**32;
//   word = s ^ (s >> 16)
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/accuraterip_offset.h"

namespace {

const std::uint64_t TRACK_FRAMES[] = {460, 30, 470};
struct track_sums {
  std::uint32_t v1, v2, frame450;
};
const track_sums EXPECTED[] = {
    {0x16746606, 0x57FB0209, 0x6D109A33},
    {0x66F3EB92, 0x6B91EFA3, 0},  // too short for a frame 450
    {0x324260B9, 0x8ECD9C89, 0x3C773B19},
};

std::vector<std::uint32_t> noise(std::uint32_t seed, std::size_t count) {
  std::vector<std::uint32_t> words(count);
  for (auto& word : words) {
    seed = seed * 1664525u + 1013904223u;
    word = seed ^ (seed >> 16);
  }
  return words;
}

std::vector<std::uint32_t> album() { return noise(1, (460 + 30 + 470) * 588); }

// The album as a rip at `shift`: with `shift` samples of other noise
// before it, or its first -shift samples missing.
std::vector<unsigned char> ripped(int shift) {
  std::vector<std::uint32_t> words = album();
  if (shift > 0) {
    std::vector<std::uint32_t> before = noise(7, static_cast<std::size_t>(shift));
    words.insert(words.begin(), before.begin(), before.end());
  } else {
    words.erase(words.begin(), words.begin() + (-shift));
  }
  std::vector<unsigned char> pcm;
  for (std::uint32_t word : words)
    for (int k = 0; k < 4; ++k) pcm.push_back(static_cast<unsigned char>(word >> (8 * k)));
  return pcm;
}

// Feeds `pcm` to `analysis` in pieces of `piece` samples.
template <typename analysis>
void feed(analysis& a, const std::vector<unsigned char>& pcm, std::size_t piece) {
  for (std::size_t at = 0; at < pcm.size(); at += 4 * piece)
    add_input_samples(a, pcm.data() + at, std::min(4 * piece, pcm.size() - at) / 4);
}

const int SHIFTS[] = {0, 1, -1, 588, -588, 1234, -777, MAX_ACCURATERIP_SHIFT,
                      -MAX_ACCURATERIP_SHIFT};

TEST(AccurateRipOffset, Frame450OfTheAlbum) {
  const std::vector<std::uint32_t> words = album();
  EXPECT_EQ(frame450_sum(words.data() + FRAME450_START), EXPECTED[0].frame450);
  const std::uint64_t third = (460 + 30) * 588;
  EXPECT_EQ(frame450_sum(words.data() + third + FRAME450_START), EXPECTED[2].frame450);
}

TEST(AccurateRipOffset, FindsTheShiftOfEachRip) {
  const std::uint64_t starts[] = {0, 0, (460 + 30) * 588};
  for (int shift : SHIFTS)
    for (std::size_t piece : {4096, 1, 588 * 7 + 3}) {
      if (piece == 1 && shift % 588 != 0) continue;  // slow; a few are enough
      const std::vector<unsigned char> pcm = ripped(shift);
      for (std::size_t track : {0, 2}) {
        frame450_window window = start_frame450_window(starts[track]);
        feed(window, pcm, piece);
        // Another response's sum matches nowhere.
        EXPECT_EQ(frame450_shifts(window, {0x12345678, EXPECTED[track].frame450}),
                  std::vector<int>{shift})
            << "shift " << shift << ", track " << track + 1 << ", pieces of " << piece;
      }
    }
}

// Frame 450 past the input's end is silence: a response whose sum is that
// of silence (0) matches every shift, so the votes settle it.
TEST(AccurateRipOffset, SilencePastTheEnd) {
  frame450_window window = start_frame450_window(0);
  const std::vector<unsigned char> pcm(4 * 1000, 1);
  add_input_samples(window, pcm.data(), 1000);
  EXPECT_EQ(frame450_shifts(window, {0}).size(), 2u * MAX_ACCURATERIP_SHIFT + 1);
}

TEST(AccurateRipOffset, ShiftsMostTracksAgreeOnComeFirst) {
  struct row {
    std::vector<std::vector<int>> tracks;
    std::vector<std::pair<int, unsigned>> votes;
  };
  const row rows[] = {
      {{{6}, {6}, {-30, 6}}, {{6, 3}, {-30, 1}}},
      {{{-6, 6, 0}, {6, -6}}, {{-6, 2}, {6, 2}, {0, 1}}},
      {{{0, 0}, {}}, {{0, 1}}},  // a track counts a shift once
      {{}, {}},
  };
  for (const row& r : rows) {
    std::vector<std::pair<int, unsigned>> votes;
    for (const shift_votes& v : shifts_by_agreement(r.tracks)) votes.push_back({v.shift, v.tracks});
    EXPECT_EQ(votes, r.votes);
  }
}

// Every track's sums at the rip's own shift are the album's, whatever the
// shift: what the rip lacks at either end is silence, and the first and
// last tracks leave those samples out anyway, but for the first track's
// 2,940th sample, which a rip at -2,940 lacks (the expected sums are then
// those of track 1 with its first 2,940 samples zeroed).
TEST(AccurateRipOffset, SumsAtTheShiftAreTheAlbums) {
  const track_sums first_lacking_one = {0x32D894DA, 0x745F2F4D, 0};
  for (int shift : SHIFTS) {
    const std::vector<unsigned char> pcm = ripped(shift);
    std::uint64_t start = 0;
    for (std::size_t track = 0; track < 3; ++track) {
      shifted_track_sums sums = start_shifted_track_sums(start, TRACK_FRAMES[track] * 588, shift,
                                                         track == 0, track == 2);
      feed(sums, pcm, 1000);
      std::uint32_t v1 = 0, v2 = 0;
      finish_shifted_track_sums(sums, v1, v2);
      const track_sums& expected =
          track == 0 && shift == -MAX_ACCURATERIP_SHIFT ? first_lacking_one : EXPECTED[track];
      EXPECT_EQ(v1, expected.v1) << "shift " << shift << ", track " << track + 1;
      EXPECT_EQ(v2, expected.v2) << "shift " << shift << ", track " << track + 1;
      start += TRACK_FRAMES[track] * 588;
    }
  }
  // One sample off, the sums are not the album's.
  const std::vector<unsigned char> pcm = ripped(5);
  shifted_track_sums sums = start_shifted_track_sums(460 * 588, 30 * 588, 4, false, false);
  feed(sums, pcm, 4096);
  std::uint32_t v1 = 0, v2 = 0;
  finish_shifted_track_sums(sums, v1, v2);
  EXPECT_NE(v1, EXPECTED[1].v1);
  EXPECT_NE(v2, EXPECTED[1].v2);
}

}  // namespace
