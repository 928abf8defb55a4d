// The samples around a track's frame 450 as an analysis, for finding the
// offset a rip was made at by AccurateRip's frame-450 sums
// (analysis/accuraterip_offset.h): each piece keeps the samples of the
// window that fall in it, at their place; pieces join by position, each
// sample of the window coming from the one piece that holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/accuraterip_offset.h"
#include "analysis/analysis.h"

class frame450_analysis : public track_analysis {
 public:
  frame450_analysis();
  std::unique_ptr<track_analysis> piece() const override;
  void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
           std::size_t samples) override;
  void add_silence(std::uint64_t) override {}
  void merge(const track_analysis& later) override;
  void finish(const track_place&) override {}

  // The track's window (silence where the track has no samples), and the
  // shifts at which its frame-450 sum is one of `sums`.
  const frame450_window& window() const { return window_; }
  std::vector<int> shifts(const std::vector<std::uint32_t>& sums) const {
    return frame450_shifts(window_, sums);
  }

 private:
  frame450_window window_;
};
