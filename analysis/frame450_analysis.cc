#include "analysis/frame450_analysis.h"

#include <algorithm>

frame450_analysis::frame450_analysis() : window_(start_frame450_window(0)) {}

std::unique_ptr<track_analysis> frame450_analysis::piece() const {
  return std::make_unique<frame450_analysis>();
}

void frame450_analysis::add(const unsigned char*, const unsigned char* pcm,
                            std::uint64_t position, std::size_t samples) {
  // The window takes the samples of its span, wherever they come from.
  window_.fed = position;
  add_input_samples(window_, pcm, samples);
}

void frame450_analysis::merge(const track_analysis& later_piece) {
  const auto& later = static_cast<const frame450_analysis&>(later_piece);
  // Each sample of the window is in one piece; the others hold silence.
  for (std::size_t i = 0; i < window_.samples.size(); ++i)
    window_.samples[i] |= later.window_.samples[i];
  window_.fed = std::max(window_.fed, later.window_.fed);
}
