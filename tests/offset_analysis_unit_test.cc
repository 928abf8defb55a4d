// The offset search as an analysis: each track's sums at a shift, taken
// as the samples go by (in order, and in pieces cut anywhere and merged
// in order), against the same sums taken by the offset module from the
// whole input (its own tests check those against whipper's tool).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/offset_analysis.h"

namespace {

constexpr std::uint64_t FRAME_SAMPLES = 588;
const std::uint64_t TRACK_FRAMES[] = {470, 40, 500, 480};

std::vector<unsigned char> noise(std::uint32_t seed, std::size_t samples) {
  std::vector<unsigned char> bytes(4 * samples);
  for (auto& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>(seed >> 24);
  }
  return bytes;
}

// The frame-450 sums of the input's tracks at `shift`.
std::vector<std::uint32_t> frame450_sums(const std::vector<unsigned char>& input, int shift) {
  std::vector<std::uint32_t> sums;
  std::uint64_t start = 0;
  for (std::uint64_t frames : TRACK_FRAMES) {
    if (frames > 455) {
      std::vector<std::uint32_t> words(FRAME_SAMPLES);
      const std::uint64_t first =
          static_cast<std::uint64_t>(static_cast<std::int64_t>(start + FRAME450_START) + shift);
      for (std::size_t k = 0; k < FRAME_SAMPLES; ++k)
        for (int b = 0; b < 4; ++b)
          words[k] |= static_cast<std::uint32_t>(input[4 * (first + k) + b]) << (8 * b);
      sums.push_back(frame450_sum(words.data()));
    }
    start += frames * FRAME_SAMPLES;
  }
  std::sort(sums.begin(), sums.end());
  return sums;
}

TEST(OffsetAnalysis, ShiftedSumsAsTheWholeInputGivesThem) {
  std::uint64_t total = 0;
  for (std::uint64_t frames : TRACK_FRAMES) total += frames * FRAME_SAMPLES;
  const std::vector<unsigned char> input = noise(7, total);
  const std::size_t tracks = std::size(TRACK_FRAMES);
  for (int shift : {-2940, -301, -1, 1, 6, 588, 2940}) {
    auto targets = std::make_shared<const std::vector<std::uint32_t>>(frame450_sums(input, shift));
    for (std::size_t piece_samples : {0u, 1u, 587u, 70001u}) {
      // Each track's analysis: fed in order (0), or in pieces merged in
      // order into the file's.
      std::vector<std::unique_ptr<offset_analysis>> analyses;
      std::uint64_t start = 0;
      for (std::size_t i = 0; i < tracks; ++i) {
        const std::uint64_t samples = TRACK_FRAMES[i] * FRAME_SAMPLES;
        const unsigned char* pcm = input.data() + 4 * start;
        auto analysis = std::make_unique<offset_analysis>(targets, i == 0, true);
        if (piece_samples == 0) {
          for (std::uint64_t at = 0; at < samples; at += FRAME_SAMPLES)
            analysis->add(pcm + 4 * at, pcm + 4 * at, at, FRAME_SAMPLES);
        } else {
          for (std::uint64_t at = 0; at < samples; at += piece_samples) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece_samples, samples - at));
            auto piece = analysis->piece();
            piece->add(pcm + 4 * at, pcm + 4 * at, at, count);
            analysis->merge(*piece);
          }
        }
        analysis->finish(track_place());
        analyses.push_back(std::move(analysis));
        start += samples;
      }
      start = 0;
      for (std::size_t i = 0; i < tracks; ++i) {
        const std::uint64_t samples = TRACK_FRAMES[i] * FRAME_SAMPLES;
        const bool last = i + 1 == tracks;
        const bool has_frame450 = TRACK_FRAMES[i] > 455;
        EXPECT_EQ(analyses[i]->tried(shift), has_frame450) << shift << " track " << i;
        if (has_frame450) {
          shifted_track_sums whole =
              start_shifted_track_sums(start, samples, shift, i == 0, last);
          add_input_samples(whole, input.data(), static_cast<std::size_t>(total));
          std::uint32_t v1 = 0, v2 = 0, got1 = 1, got2 = 1;
          finish_shifted_track_sums(whole, v1, v2);
          analyses[i]->shifted_sums(shift, i > 0 ? analyses[i - 1].get() : nullptr,
                                    last ? nullptr : analyses[i + 1].get(), last, got1, got2);
          EXPECT_EQ(got1, v1) << "shift " << shift << " track " << i << " pieces " << piece_samples;
          EXPECT_EQ(got2, v2) << "shift " << shift << " track " << i << " pieces " << piece_samples;
        }
        start += samples;
      }
    }
  }
}

}  // namespace
