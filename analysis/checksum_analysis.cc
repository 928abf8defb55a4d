#include "analysis/checksum_analysis.h"

#include <algorithm>

#include "base/cd_audio.h"

namespace {
constexpr std::uint64_t FRAME_SAMPLES = FRAME_BYTES / 4;
}

std::unique_ptr<track_analysis> checksum_analysis::piece() const {
  return std::make_unique<checksum_analysis>(first_track_);
}

void checksum_analysis::add(const unsigned char* audio, const unsigned char* pcm,
                            std::uint64_t position, std::size_t samples) {
  crc_ = crc32_update(crc_, audio, samples * 4);
  bytes_ += samples * 4;
  // The first track counts from its 2,940th sample on.
  const std::uint64_t counted_from = first_track_ ? ACCURATERIP_SKIPPED_SAMPLES : 1;
  while (samples > 0) {
    // Frame by frame of the file, each frame's share kept for the tail.
    const std::uint64_t frame = position / FRAME_SAMPLES;
    const std::size_t step = static_cast<std::size_t>(
        std::min<std::uint64_t>(samples, FRAME_SAMPLES - position % FRAME_SAMPLES));
    std::uint32_t added1 = 0, added2 = 0;
    add_accuraterip_samples(pcm, step, position + 1, counted_from, added1, added2);
    sum1_ += added1;
    sum2_ += added2;
    const std::size_t slot = frame % 5;
    if (tail_frame_[slot] != frame) {
      tail_frame_[slot] = frame;
      tail1_[slot] = tail2_[slot] = 0;
    }
    tail1_[slot] += added1;
    tail2_[slot] += added2;
    pcm += 4 * step;
    position += step;
    samples -= step;
  }
  if (position > end_) end_ = position;
}

void checksum_analysis::add_silence(std::uint64_t samples) {
  static const unsigned char zeros[4096] = {};
  for (std::uint64_t bytes = samples * 4; bytes > 0;) {
    const std::size_t step =
        bytes < sizeof zeros ? static_cast<std::size_t>(bytes) : sizeof zeros;
    crc_ = crc32_update(crc_, zeros, step);
    bytes -= step;
  }
  bytes_ += samples * 4;
}

void checksum_analysis::merge(const track_analysis& later_piece) {
  const auto& later = static_cast<const checksum_analysis&>(later_piece);
  crc_ = crc32_combine(crc_, later.crc_, later.bytes_);
  bytes_ += later.bytes_;
  sum1_ += later.sum1_;
  sum2_ += later.sum2_;
  for (std::size_t slot = 0; slot < 5; ++slot) {
    const std::uint64_t frame = later.tail_frame_[slot];
    if (frame == NO_FRAME || (tail_frame_[slot] != NO_FRAME && tail_frame_[slot] > frame))
      continue;
    if (tail_frame_[slot] != frame) {
      tail_frame_[slot] = frame;
      tail1_[slot] = tail2_[slot] = 0;
    }
    // A frame cut between the pieces has a share in each.
    tail1_[slot] += later.tail1_[slot];
    tail2_[slot] += later.tail2_[slot];
  }
  if (later.end_ > end_) end_ = later.end_;
}

void checksum_analysis::finish(const track_place& place) {
  ar1_ = sum1_;
  ar2_ = sum2_;
  if (!place.last_track) return;
  // The last track stops 2,940 samples, five frames, before its end: what
  // they added comes off again (the sums are kept modulo 2^32, so this is
  // exact).
  const std::uint64_t frames = (end_ + FRAME_SAMPLES - 1) / FRAME_SAMPLES;
  for (std::uint64_t back = 1; back <= 5 && back <= frames; ++back) {
    const std::uint64_t frame = frames - back;
    if (tail_frame_[frame % 5] != frame) continue;
    ar1_ -= tail1_[frame % 5];
    ar2_ -= tail2_[frame % 5];
  }
}

std::unique_ptr<track_analysis> make_checksum_analysis(const track_place& place) {
  return std::make_unique<checksum_analysis>(place.first_track);
}
