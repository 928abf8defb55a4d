// Unit tests of the loudness as an analysis: a file's pieces, analysed in
// any order and merged in order (as a tree, or one after another into an
// empty analysis, as the FLAC encoders merge them), give exactly the
// figures of one pass; the album gates every file's blocks together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/loudness_analysis.h"

namespace {

// `seconds` of stereo noise whose level swells and falls by `seed`.
std::vector<unsigned char> noise(double seconds, unsigned seed, double level) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const std::size_t samples = static_cast<std::size_t>(seconds * 44100) * 2;
  std::vector<unsigned char> bytes(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const double swell = 0.5 + 0.5 * std::sin(static_cast<double>(i) / 60000);
    const auto value = static_cast<std::int16_t>(std::lround(level * 32767 * swell * uniform(random)));
    bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  }
  return bytes;
}

replaygain_figures one_pass(const std::vector<unsigned char>& audio, std::uint64_t silence,
                            const std::shared_ptr<loudness_album>& album = nullptr) {
  loudness_analysis file(album);
  // As a sink gives them: a few frames at a time.
  for (std::size_t at = 0; at < audio.size(); at += 4 * 2940) {
    const std::size_t samples = std::min<std::size_t>(2940, (audio.size() - at) / 4);
    file.add(&audio[at], &audio[at], at / 4, samples);
  }
  file.add_silence(silence);
  file.finish(track_place());
  return file.figures();
}

// Cut at `cuts` (samples), the silence in a piece of its own, each piece
// analysed in a shuffled order; merged as a tree (`tree`) or one after
// another into an empty analysis.
replaygain_figures in_pieces(const std::vector<unsigned char>& audio,
                             std::vector<std::size_t> cuts, std::uint64_t silence, bool tree) {
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(audio.size() / 4);
  const loudness_analysis kind(nullptr);
  std::vector<std::unique_ptr<track_analysis>> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) pieces.push_back(kind.piece());
  pieces.push_back(kind.piece());
  std::vector<std::size_t> order(pieces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (std::size_t i : order) {
    if (i + 1 == pieces.size()) {
      pieces[i]->add_silence(silence);
      continue;
    }
    const unsigned char* at = &audio[0] + cuts[i] * 4;
    pieces[i]->add(at, at, cuts[i], cuts[i + 1] - cuts[i]);
  }
  std::unique_ptr<track_analysis> file;
  if (tree) {
    file = std::move(pieces[0]);
    std::unique_ptr<track_analysis> back = pieces.size() > 1 ? std::move(pieces[1]) : nullptr;
    for (std::size_t i = 2; i < pieces.size(); ++i) back->merge(*pieces[i]);
    if (back != nullptr) file->merge(*back);
  } else {
    file = kind.piece();
    for (const auto& piece : pieces) file->merge(*piece);
  }
  file->finish(track_place());
  return static_cast<const loudness_analysis&>(*file).figures();
}

TEST(LoudnessAnalysis, PiecesMergedGiveTheFiguresOfOnePass) {
  const std::vector<unsigned char> audio = noise(12, 3, 0.4);
  const std::vector<std::vector<std::size_t>> cut_sets = {
      {}, {1}, {17640}, {245760, 491520}, {4096, 4097, 100000, 300000, 529199}};
  for (std::uint64_t silence : {0, 588 * 3})
    for (bool tree : {false, true})
      for (const auto& cuts : cut_sets) {
        const replaygain_figures whole = one_pass(audio, silence);
        const replaygain_figures merged = in_pieces(audio, cuts, silence, tree);
        ASSERT_TRUE(whole.has_gain);
        // Exactly: the same samples reach one state in the same order.
        EXPECT_EQ(merged.gain, whole.gain) << cuts.size() << tree << silence;
        EXPECT_EQ(merged.peak, whole.peak) << cuts.size() << tree << silence;
      }
}

TEST(LoudnessAnalysis, SilenceHasNoGainAndTheAlbumGatesEveryTrack) {
  auto album = std::make_shared<loudness_album>();
  const replaygain_figures silent = one_pass(std::vector<unsigned char>(4 * 44100 * 3), 0, album);
  EXPECT_FALSE(silent.has_gain);
  EXPECT_EQ(silent.peak, 0);
  EXPECT_EQ(replaygain_tags(silent, false),
            (std::vector<analysis_tag>{{"REPLAYGAIN_TRACK_PEAK", "0.000000"}}));
  EXPECT_FALSE(album->figures().has_gain);
  const replaygain_figures loud = one_pass(noise(8, 1, 0.9), 0, album);
  const replaygain_figures quiet = one_pass(noise(4, 2, 0.05), 0, album);
  const replaygain_figures both = album->figures();
  ASSERT_TRUE(both.has_gain);
  // Between the two, and not their mean: the louder blocks weigh more.
  EXPECT_LT(both.gain, quiet.gain);
  EXPECT_GT(both.gain, loud.gain);
  EXPECT_LT(both.gain, (loud.gain + quiet.gain) / 2 - 1);
  EXPECT_EQ(both.peak, std::max(loud.peak, quiet.peak));
}

TEST(LoudnessAnalysis, TagsAsPlayersReadThem) {
  replaygain_figures figures;
  figures.has_gain = true;
  figures.gain = -7.8949;
  figures.peak = 0.98852539;
  EXPECT_EQ(replaygain_tags(figures, false),
            (std::vector<analysis_tag>{{"REPLAYGAIN_TRACK_GAIN", "-7.89 dB"},
                                       {"REPLAYGAIN_TRACK_PEAK", "0.988525"}}));
  figures.gain = 5;
  EXPECT_EQ(replaygain_tags(figures, true)[0], analysis_tag("REPLAYGAIN_ALBUM_GAIN", "+5.00 dB"));
  figures.gain = -0.004;
  EXPECT_EQ(replaygain_tags(figures, true)[0], analysis_tag("REPLAYGAIN_ALBUM_GAIN", "+0.00 dB"));
}

}  // namespace
