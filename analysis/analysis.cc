#include "analysis/analysis.h"

#include <algorithm>

#include "base/cd_audio.h"

file_analyses file_analyses::pieces() const {
  file_analyses piece;
  for (const auto& analysis : each)
    piece.each.push_back(analysis && !analysis->in_order() ? analysis->piece() : nullptr);
  return piece;
}

void file_analyses::add(const unsigned char* audio, const unsigned char* pcm,
                        std::uint64_t position, std::size_t samples) {
  for (const auto& analysis : each)
    if (analysis) analysis->add(audio, pcm, position, samples);
}

void file_analyses::add_silence(std::uint64_t samples) {
  for (const auto& analysis : each)
    if (analysis) analysis->add_silence(samples);
}

void file_analyses::merge(const file_analyses& later) {
  for (std::size_t i = 0; i < each.size() && i < later.each.size(); ++i)
    if (each[i] && later.each[i]) each[i]->merge(*later.each[i]);
}

void file_analyses::finish(const track_place& place) {
  for (const auto& analysis : each)
    if (analysis) analysis->finish(place);
}

std::vector<analysis_tag> file_analyses::tags() const {
  std::vector<analysis_tag> all;
  for (const auto& analysis : each)
    if (analysis)
      for (analysis_tag& tag : analysis->tags()) all.push_back(std::move(tag));
  return all;
}

file_analyses make_analyses(const std::vector<analysis_maker>& makers,
                            const track_place& place) {
  file_analyses made;
  for (const analysis_maker& make : makers) made.each.push_back(make(place));
  return made;
}

void analysis_feed::begin(std::uint64_t number) {
  position = 0;
  current = file_analyses();
  if (settings == nullptr || !settings->any()) return;
  track_place place;
  place.first_track = !earlier_track && number != 0;
  current = make_analyses(settings->makers, place);
}

void analysis_feed::frames(const unsigned char* input, std::size_t frames) {
  if (current.empty()) return;
  constexpr std::size_t SAMPLES = FRAME_BYTES / 4;
  if (!settings->big_endian) {
    current.add(input, input, position, frames * SAMPLES);
    position += frames * SAMPLES;
    return;
  }
  for (std::size_t i = 0; i < frames; ++i, input += FRAME_BYTES) {
    unsigned char pcm[FRAME_BYTES];
    swap_sample_bytes(input, pcm, FRAME_BYTES);
    current.add(holds_pcm ? pcm : input, pcm, position, SAMPLES);
    position += SAMPLES;
  }
}

void analysis_feed::silence(std::size_t frames) {
  if (!current.empty()) current.add_silence(frames * (FRAME_BYTES / 4));
}

file_analyses analysis_feed::take(std::uint64_t number, std::uint64_t input_frames) {
  earlier_track |= number != 0 && input_frames != 0;
  file_analyses taken = std::move(current);
  current = file_analyses();
  return taken;
}

std::vector<analysis_tag> analysis_feed::end(std::uint64_t number, std::uint64_t input_frames,
                                             const std::string& shown) {
  file_analyses done = take(number, input_frames);
  if (done.empty()) return {};
  // Whether this is the disc's last track is not known before the input
  // ends.
  done.finish(track_place());
  if (settings->on_finished) settings->on_finished(shown, done);
  return done.tags();
}

namespace {

// `bytes` of a file's audio at `pcm` from byte `at`, its input ending at
// byte `input_bytes`: the input's samples, then the silence added after.
void add_bytes(track_analysis& analysis, const unsigned char* pcm, std::uint64_t at,
               std::size_t bytes, std::uint64_t input_bytes) {
  const std::size_t input =
      at >= input_bytes
          ? 0
          : static_cast<std::size_t>(std::min<std::uint64_t>(bytes, input_bytes - at));
  if (input > 0) analysis.add(pcm, pcm, at / 4, input / 4);
  if (bytes > input) analysis.add_silence((bytes - input) / 4);
}

}  // namespace

file_analyses analyse_piece(const file_analyses& file, const unsigned char* pcm,
                            std::uint64_t at, std::size_t bytes,
                            std::uint64_t input_bytes) {
  file_analyses piece = file.pieces();
  for (const auto& analysis : piece.each)
    if (analysis) add_bytes(*analysis, pcm, at, bytes, input_bytes);
  return piece;
}

file_analyses summed_in_pieces(file_analyses& fresh) {
  file_analyses summed;
  for (auto& analysis : fresh.each)
    summed.each.push_back(analysis->in_order() ? std::move(analysis) : analysis->piece());
  return summed;
}

void analyse_in_order(file_analyses& file, const unsigned char* pcm, std::uint64_t at,
                      std::size_t bytes, std::uint64_t input_bytes) {
  for (const auto& analysis : file.each)
    if (analysis && analysis->in_order()) add_bytes(*analysis, pcm, at, bytes, input_bytes);
}

void analyse_next(file_analyses& file, const unsigned char* pcm, std::uint64_t at,
                  std::size_t bytes, std::uint64_t input_bytes) {
  for (const auto& analysis : file.each)
    if (analysis) add_bytes(*analysis, pcm, at, bytes, input_bytes);
}

std::vector<track_place> places_of_tracks(const std::vector<std::uint64_t>& numbers,
                                          const std::vector<std::uint64_t>& frames) {
  std::vector<track_place> places(numbers.size());
  std::size_t first = numbers.size(), last = numbers.size();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] == 0 || frames[i] == 0) continue;
    if (first == numbers.size()) first = i;
    last = i;
  }
  if (first < places.size()) places[first].first_track = true;
  if (last < places.size()) places[last].last_track = true;
  return places;
}
