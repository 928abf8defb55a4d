// The checksums of a file as an analysis: the CRC-32 of the bytes the
// file holds (its silence added at the end included), and the AccurateRip
// v1 and v2 sums of its input samples. Pieces join thus: the CRCs by
// crc32_combine, given the later piece's length; the AccurateRip sums,
// each sample weighted by its place in the file, by addition. What each of
// the last five frames added, which the disc's last track takes off again,
// is kept by frame of the file, a frame cut between two pieces joined by
// addition too.
#pragma once

#include <cstdint>

#include "analysis/analysis.h"
#include "analysis/checksums.h"

class checksum_analysis : public track_analysis {
 public:
  explicit checksum_analysis(bool first_track) : first_track_(first_track) {}
  std::unique_ptr<track_analysis> piece() const override;
  void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
           std::size_t samples) override;
  void add_silence(std::uint64_t samples) override;
  void merge(const track_analysis& later) override;
  void finish(const track_place& place) override;

  bool first_track() const { return first_track_; }
  // Once finished.
  std::uint32_t crc32() const { return crc_; }
  std::uint32_t ar1() const { return ar1_; }
  std::uint32_t ar2() const { return ar2_; }

 private:
  bool first_track_ = false;  // leaves out its first 2,939 samples
  std::uint32_t crc_ = 0;
  std::uint64_t bytes_ = 0;  // the file's bytes the CRC has taken
  std::uint64_t end_ = 0;    // the input samples' end, as far as given
  std::uint32_t sum1_ = 0, sum2_ = 0;
  // Slot f % 5 holds what frame f of the file added; NO_FRAME where no
  // frame has added anything.
  static constexpr std::uint64_t NO_FRAME = UINT64_MAX;
  std::uint64_t tail_frame_[5] = {NO_FRAME, NO_FRAME, NO_FRAME, NO_FRAME, NO_FRAME};
  std::uint32_t tail1_[5] = {}, tail2_[5] = {};
  std::uint32_t ar1_ = 0, ar2_ = 0;
};

// A maker of checksum analyses, for a list of them.
std::unique_ptr<track_analysis> make_checksum_analysis(const track_place& place);
