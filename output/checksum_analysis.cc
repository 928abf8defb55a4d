#include "output/checksum_analysis.h"

#include "split/cd_audio.h"

checksum_analysis::checksum_analysis(bool first_track) { sums_.first_track = first_track; }

std::unique_ptr<track_analysis> checksum_analysis::piece() const {
  return std::make_unique<checksum_analysis>(sums_.first_track);
}

void checksum_analysis::add(const unsigned char* audio, const unsigned char* pcm,
                            std::uint64_t position, std::size_t frames) {
  sums_.crc = crc32_update(sums_.crc, audio, frames * FRAME_BYTES);
  bytes_ += frames * FRAME_BYTES;
  for (std::size_t i = 0; i < frames; ++i) {
    // The sums weigh each sample by its place in the file.
    const std::uint64_t frame = position + i;
    sums_.frames = frame;
    sums_.samples = frame * (FRAME_BYTES / 4);
    add_accuraterip_frame(sums_, pcm + i * FRAME_BYTES);
    tail_frames_[frame % 5] = frame;
  }
}

void checksum_analysis::add_silence(std::size_t frames) {
  ::add_silence(sums_, frames * FRAME_BYTES);
  bytes_ += frames * FRAME_BYTES;
}

void checksum_analysis::merge(const track_analysis& later_piece) {
  const auto& later = static_cast<const checksum_analysis&>(later_piece);
  sums_.crc = crc32_combine(sums_.crc, later.sums_.crc, later.bytes_);
  bytes_ += later.bytes_;
  sums_.ar1 += later.sums_.ar1;
  sums_.ar2 += later.sums_.ar2;
  for (int slot = 0; slot < 5; ++slot) {
    const std::uint64_t frame = later.tail_frames_[slot];
    if (frame == NO_FRAME || (tail_frames_[slot] != NO_FRAME && tail_frames_[slot] > frame))
      continue;
    tail_frames_[slot] = frame;
    sums_.tail1[slot] = later.sums_.tail1[slot];
    sums_.tail2[slot] = later.sums_.tail2[slot];
  }
  if (later.sums_.frames > sums_.frames) {
    sums_.frames = later.sums_.frames;
    sums_.samples = later.sums_.samples;
  }
}

void checksum_analysis::finish(const track_place& place) {
  accuraterip_sums(sums_, place.last_track, ar1_, ar2_);
}

std::unique_ptr<track_analysis> make_checksum_analysis(const track_place& place) {
  return std::make_unique<checksum_analysis>(place.first_track);
}
