// Unit tests of the checksums as an analysis: a file's pieces, analysed
// in any order and merged in order, give the sums of the whole file, as
// the sums taken frame by frame give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/checksum_analysis.h"
#include "analysis/frame450_analysis.h"
#include "base/cd_audio.h"

namespace {

std::vector<unsigned char> noise(std::size_t frames, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(frames * FRAME_BYTES);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

TEST(Crc32Combine, EqualsTheCrcOfBothRuns) {
  const std::vector<unsigned char> bytes = noise(3, 7);
  for (std::size_t cut : {0, 1, 5, 64, 2352, 4000, 7056}) {
    const std::uint32_t first = crc32_update(0, bytes.data(), cut);
    const std::uint32_t second = crc32_update(0, bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(crc32_combine(first, second, bytes.size() - cut),
              crc32_update(0, bytes.data(), bytes.size()))
        << cut;
  }
}

struct sums {
  std::uint32_t crc, ar1, ar2;
};

// The sums frame by frame, as the dry run's listing took them.
sums frame_by_frame(const std::vector<unsigned char>& audio, std::size_t silence,
                    bool first, bool last) {
  file_sums whole;
  whole.first_track = first;
  for (std::size_t at = 0; at < audio.size(); at += FRAME_BYTES)
    add_input_frame(whole, &audio[at], &audio[at]);
  add_silence(whole, silence * FRAME_BYTES);
  sums result{whole.crc, 0, 0};
  accuraterip_sums(whole, last, result.ar1, result.ar2);
  return result;
}

// The file cut at `cuts` (samples), each piece analysed by an analysis of
// its own in a shuffled order, and merged in order: the first two pieces,
// the rest pairwise, then both halves.
sums in_pieces(const std::vector<unsigned char>& audio, std::vector<std::size_t> cuts,
               std::size_t silence, bool first, bool last) {
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(audio.size() / 4);
  const checksum_analysis file(first);
  std::vector<std::unique_ptr<track_analysis>> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) pieces.push_back(file.piece());
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (std::size_t i : order) {
    const unsigned char* at = &audio[0] + cuts[i] * 4;
    pieces[i]->add(at, at, cuts[i], cuts[i + 1] - cuts[i]);
  }
  pieces.back()->add_silence(silence * (FRAME_BYTES / 4));
  // Merged as a tree: the join of the sums does not hang on the grouping.
  std::unique_ptr<track_analysis> front = std::move(pieces[0]);
  std::unique_ptr<track_analysis> back =
      pieces.size() > 1 ? std::move(pieces[1]) : nullptr;
  for (std::size_t i = 2; i < pieces.size(); ++i) back->merge(*pieces[i]);
  if (back != nullptr) front->merge(*back);
  front->finish({first, last});
  const auto& done = static_cast<const checksum_analysis&>(*front);
  return {done.crc32(), done.ar1(), done.ar2()};
}

TEST(ChecksumAnalysis, PiecesMergedEqualTheWholeFile) {
  const std::vector<unsigned char> audio = noise(23, 11);
  // In samples: at frames' ends, and inside frames (a FLAC piece's
  // blocks of 4,096 samples end anywhere in a frame).
  const std::vector<std::vector<std::size_t>> cut_sets = {
      {},        {588},        {1176, 1764, 2352},  {11760, 12348, 12936},
      {1, 2, 3}, {2939, 2940}, {4096, 8192, 12288}, {10000, 10001, 10586, 11173, 13000},
      {13523},   {6467}};
  for (bool first : {false, true})
    for (bool last : {false, true})
      for (std::size_t silence : {0, 3})
        for (const auto& cuts : cut_sets) {
          const sums whole = frame_by_frame(audio, silence, first, last);
          const sums merged = in_pieces(audio, cuts, silence, first, last);
          EXPECT_EQ(merged.crc, whole.crc) << first << last << cuts.size();
          EXPECT_EQ(merged.ar1, whole.ar1) << first << last << cuts.size();
          EXPECT_EQ(merged.ar2, whole.ar2) << first << last << cuts.size();
        }
}

TEST(ChecksumAnalysis, ShortFilesInPieces) {
  // Fewer frames than AccurateRip leaves out at either end.
  for (std::size_t frames : {1, 2, 4, 5, 6}) {
    const std::vector<unsigned char> audio = noise(frames, static_cast<unsigned>(frames));
    std::vector<std::size_t> cuts;
    for (std::size_t cut = 1; cut < frames; ++cut) cuts.push_back(cut * 588 - 100);
    const sums whole = frame_by_frame(audio, 0, true, true);
    const sums merged = in_pieces(audio, cuts, 0, true, true);
    EXPECT_EQ(merged.crc, whole.crc) << frames;
    EXPECT_EQ(merged.ar1, whole.ar1) << frames;
    EXPECT_EQ(merged.ar2, whole.ar2) << frames;
  }
}

}  // namespace

namespace {

// The window around frame 450, whole and in pieces cut inside it: the same
// samples, and the same shifts found for a sum taken at a shift.
TEST(Frame450Analysis, PiecesMergedHoldTheWholeWindow) {
  const std::size_t frames = 460;
  const std::vector<unsigned char> audio = noise(frames, 21);
  frame450_analysis whole;
  whole.add(audio.data(), audio.data(), 0, audio.size() / 4);
  const std::vector<std::size_t> cuts = {0,
                                         4096,
                                         450 * 588 - 3000,
                                         450 * 588 - 17,
                                         450 * 588 + 300,
                                         450 * 588 + 2000,
                                         audio.size() / 4};
  frame450_analysis merged;
  std::vector<std::unique_ptr<track_analysis>> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    pieces.push_back(merged.piece());
    pieces.back()->add(&audio[4 * cuts[i]], &audio[4 * cuts[i]], cuts[i],
                       cuts[i + 1] - cuts[i]);
  }
  for (const auto& piece : pieces) merged.merge(*piece);
  EXPECT_EQ(merged.window().samples, whole.window().samples);
  // The sum of frame 450 as a rip 7 samples late holds it.
  const std::uint32_t* at = merged.window().samples.data() + MAX_ACCURATERIP_SHIFT + 7;
  const std::vector<int> shifts = merged.shifts({frame450_sum(at)});
  EXPECT_EQ(shifts, whole.shifts({frame450_sum(at)}));
  EXPECT_NE(std::find(shifts.begin(), shifts.end(), 7), shifts.end());
}

}  // namespace
