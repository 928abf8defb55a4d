// The checksums of a file as an analysis: the CRC-32 of the bytes the
// file holds (its silence added at the end included), and the AccurateRip
// v1 and v2 sums of its input frames. Pieces join thus: the CRCs by
// crc32_combine, the AccurateRip sums, weighted by each sample's place in
// the file, by addition; the last five frames' shares, which the disc's
// last track takes off again, are kept by frame.
#pragma once

#include <cstdint>

#include "output/analysis.h"
#include "output/checksums.h"

class checksum_analysis : public track_analysis {
 public:
  explicit checksum_analysis(bool first_track);
  std::unique_ptr<track_analysis> piece() const override;
  void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
           std::size_t frames) override;
  void add_silence(std::size_t frames) override;
  void merge(const track_analysis& later) override;
  void finish(const track_place& place) override;

  // Once finished.
  std::uint32_t crc32() const { return sums_.crc; }
  std::uint32_t ar1() const { return ar1_; }
  std::uint32_t ar2() const { return ar2_; }

 private:
  file_sums sums_;
  std::uint64_t bytes_ = 0;  // the file's bytes the CRC has taken
  // The frame whose shares each of sums_.tail1 and tail2 hold (its
  // number modulo 5 is the slot); NO_FRAME where none has.
  static constexpr std::uint64_t NO_FRAME = UINT64_MAX;
  std::uint64_t tail_frames_[5] = {NO_FRAME, NO_FRAME, NO_FRAME, NO_FRAME, NO_FRAME};
  std::uint32_t ar1_ = 0, ar2_ = 0;
};

// A maker of checksum analyses, for a list of them.
std::unique_ptr<track_analysis> make_checksum_analysis(const track_place& place);
