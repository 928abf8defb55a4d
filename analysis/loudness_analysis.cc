#include "analysis/loudness_analysis.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "base/cd_audio.h"

namespace {

constexpr unsigned CHANNELS = 2;
constexpr unsigned long RATE = 44100;
// Samples converted and fed at once.
constexpr std::size_t CHUNK_PAIRS = 4096;

// The gain for an integrated loudness, none below the absolute gate.
replaygain_figures figures_of(double loudness, double peak) {
  replaygain_figures figures;
  figures.peak = peak;
  figures.has_gain = std::isfinite(loudness);
  if (figures.has_gain) figures.gain = REPLAYGAIN_REFERENCE_LUFS - loudness;
  return figures;
}


}  // namespace

std::string gain_text(double gain) {
  // Never "-0.00": a gain that rounds to nothing is "+0.00".
  if (std::fabs(gain) < 0.005) gain = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f", gain);
  return text;
}

std::string peak_text(double peak) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", peak);
  return text;
}

std::vector<analysis_tag> replaygain_tags(const replaygain_figures& figures, bool album) {
  const std::string prefix = album ? "REPLAYGAIN_ALBUM_" : "REPLAYGAIN_TRACK_";
  std::vector<analysis_tag> tags;
  if (figures.has_gain) tags.emplace_back(prefix + "GAIN", gain_text(figures.gain) + " dB");
  tags.emplace_back(prefix + "PEAK", peak_text(figures.peak));
  return tags;
}

void loudness_album::add(const loudness_state& state, double peak) {
  const std::lock_guard<std::mutex> locked(lock_);
  states_.push_back(state);
  peak_ = std::max(peak_, peak);
}

bool loudness_album::empty() const {
  const std::lock_guard<std::mutex> locked(lock_);
  return states_.empty();
}

replaygain_figures loudness_album::figures() const {
  const std::lock_guard<std::mutex> locked(lock_);
  std::vector<ebur128_state*> each;
  for (const loudness_state& state : states_) each.push_back(state.get());
  double loudness = -HUGE_VAL;
  if (!each.empty() &&
      ebur128_loudness_global_multiple(each.data(), each.size(), &loudness) != EBUR128_SUCCESS)
    loudness = -HUGE_VAL;
  return figures_of(loudness, peak_);
}

std::unique_ptr<track_analysis> loudness_analysis::piece() const {
  return std::make_unique<loudness_analysis>(album_);
}

void loudness_analysis::start_state() {
  // The sample peak is taken here, as the samples are converted.
  ebur128_state* state = ebur128_init(CHANNELS, RATE, EBUR128_MODE_I);
  if (state == nullptr) throw std::bad_alloc();
  state_ = loudness_state(state, [](ebur128_state* done) { ebur128_destroy(&done); });
}

void loudness_analysis::feed(const std::int16_t* samples, std::size_t pairs) {
  if (pairs > 0 && ebur128_add_frames_short(state_.get(), samples, pairs) != EBUR128_SUCCESS)
    throw std::bad_alloc();
}

void loudness_analysis::feed_silence(std::uint64_t pairs) {
  static const std::int16_t zeros[CHUNK_PAIRS * CHANNELS] = {};
  while (pairs > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(pairs, CHUNK_PAIRS));
    feed(zeros, step);
    pairs -= step;
  }
}

// The samples kept, now that the state holds all before them.
void loudness_analysis::feed_kept() {
  feed(kept_.data(), kept_.size() / CHANNELS);
  std::vector<std::int16_t>().swap(kept_);
  feed_silence(kept_silence_);
  kept_silence_ = 0;
}

void loudness_analysis::add(const unsigned char*, const unsigned char* pcm,
                            std::uint64_t position, std::size_t samples) {
  // The file's first samples start the state; a piece after them keeps
  // its own until it is merged.
  if (!state_ && kept_.empty() && kept_silence_ == 0 && position == 0) start_state();
  if (!state_ && kept_silence_ > 0) {
    kept_.resize(kept_.size() + kept_silence_ * CHANNELS);
    kept_silence_ = 0;
  }
  std::int16_t chunk[CHUNK_PAIRS * CHANNELS];
  while (samples > 0) {
    const std::size_t step = std::min(samples, CHUNK_PAIRS);
    int peak = peak_;
    for (std::size_t i = 0; i < step * CHANNELS; ++i) {
      const auto sample = static_cast<std::int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
      chunk[i] = sample;
      peak = std::max(peak, sample < 0 ? -sample : static_cast<int>(sample));
    }
    peak_ = peak;
    if (state_) feed(chunk, step);
    else kept_.insert(kept_.end(), chunk, chunk + step * CHANNELS);
    pcm += step * 4;
    samples -= step;
  }
}

void loudness_analysis::add_silence(std::uint64_t samples) {
  if (state_) feed_silence(samples);
  else kept_silence_ += samples;
}

void loudness_analysis::merge(const track_analysis& later_piece) {
  const auto& later = static_cast<const loudness_analysis&>(later_piece);
  peak_ = std::max(peak_, later.peak_);
  // Nothing here yet: the later piece is the file's start.
  if (!state_ && kept_.empty() && kept_silence_ == 0) {
    state_ = later.state_;
    kept_ = later.kept_;
    kept_silence_ = later.kept_silence_;
    return;
  }
  if (kept_silence_ > 0 && !later.kept_.empty()) {
    if (state_) feed_silence(kept_silence_);
    else kept_.resize(kept_.size() + kept_silence_ * CHANNELS);
    kept_silence_ = 0;
  }
  if (state_) {
    feed(later.kept_.data(), later.kept_.size() / CHANNELS);
    feed_silence(later.kept_silence_);
    return;
  }
  kept_.insert(kept_.end(), later.kept_.begin(), later.kept_.end());
  kept_silence_ += later.kept_silence_;
}

void loudness_analysis::finish(const track_place&) {
  if (!state_) start_state();
  feed_kept();
  double loudness = -HUGE_VAL;
  if (ebur128_loudness_global(state_.get(), &loudness) != EBUR128_SUCCESS) loudness = -HUGE_VAL;
  // As a fraction of full scale, 32,768.
  figures_ = figures_of(loudness, peak_ / 32768.0);
  if (album_) album_->add(state_, figures_.peak);
}

std::vector<analysis_tag> loudness_analysis::tags() const {
  return replaygain_tags(figures_, false);
}

analysis_maker loudness_maker(std::shared_ptr<loudness_album> album) {
  return [album](const track_place&) -> std::unique_ptr<track_analysis> {
    return std::make_unique<loudness_analysis>(album);
  };
}
