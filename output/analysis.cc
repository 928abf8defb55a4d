#include "output/analysis.h"

file_analyses file_analyses::pieces() const {
  file_analyses piece;
  for (const auto& analysis : each) piece.each.push_back(analysis->piece());
  return piece;
}

void file_analyses::add(const unsigned char* audio, const unsigned char* pcm,
                        std::uint64_t position, std::size_t samples) {
  for (const auto& analysis : each) analysis->add(audio, pcm, position, samples);
}

void file_analyses::add_silence(std::uint64_t samples) {
  for (const auto& analysis : each) analysis->add_silence(samples);
}

void file_analyses::merge(const file_analyses& later) {
  for (std::size_t i = 0; i < each.size() && i < later.each.size(); ++i)
    each[i]->merge(*later.each[i]);
}

void file_analyses::finish(const track_place& place) {
  for (const auto& analysis : each) analysis->finish(place);
}

std::vector<analysis_tag> file_analyses::tags() const {
  std::vector<analysis_tag> all;
  for (const auto& analysis : each)
    for (analysis_tag& tag : analysis->tags()) all.push_back(std::move(tag));
  return all;
}

file_analyses make_analyses(const std::vector<analysis_maker>& makers, const track_place& place) {
  file_analyses made;
  for (const analysis_maker& make : makers) made.each.push_back(make(place));
  return made;
}
