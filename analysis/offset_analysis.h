// Finding the offset a rip was made at, as an analysis of each track: the
// samples around its frame 450 (analysis/accuraterip_offset.h), and its
// AccurateRip v1 and v2 sums at each shift that its frame-450 sum
// suggests, taken in the same pass. The shifts are chosen once the
// window around frame 450 has gone by: until then the track's samples
// are held (about a megabyte), then summed at each shift. The sums at a
// shift need samples of the tracks beside it too: each track keeps its
// first 2,940 samples, and one that sums shifts its last 5,880 unsummed,
// and the sums are completed once the disc is known (shifted_sums). Every
// track keeps its last samples, for a track after it that sums shifts.
// It is an in-order analysis; pieces of it, should any be made, hold
// their samples until merged, in order, into the file's analysis.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "analysis/accuraterip_offset.h"
#include "analysis/analysis.h"

// The most shifts summed for a track: a frame 450 that matches at more
// (silence, say) tells nothing of the offset.
constexpr std::size_t MAX_TRIED_SHIFTS = 16;
// The files whose sums are taken at the shifts they suggest: the first
// ones, as they are analysed, whose frame 450 the database has (at shift 0
// too, where the file's own sums stand). A shift is confirmed by one
// track's whole sums, and summing every track at its shifts would cost
// about half the checksums again; a track the database lacks suggests no
// shift and takes no place. The others keep only their window and edges.
constexpr std::size_t SUMMED_FILES = 3;

// The places to sum shifts, shared by a run's files: the files that took
// one, by their number in the run's order. Once all are taken, a file
// keeps its last samples only for a file after it that took one.
struct summing_places {
  std::mutex lock;
  std::vector<std::size_t> files;
  std::atomic<bool> full{false};
  std::atomic<std::size_t> made{0};  // the files made so far
};

class offset_analysis : public track_analysis {
 public:
  // `targets`: the frame-450 sums of the database's tracks, sorted; a
  // shift at which the track's frame-450 sum is one of them is tried.
  // `sums_shifts`: the track's sums are taken at the shifts it suggests,
  // when file `file` of the run finds one of `places` left (null: no
  // limit) once its window has gone by.
  offset_analysis(std::shared_ptr<const std::vector<std::uint32_t>> targets, bool first_track,
                  bool sums_shifts, bool holds_piece = false,
                  std::shared_ptr<summing_places> places = nullptr, std::size_t file = 0);
  std::unique_ptr<track_analysis> piece() const override;
  void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
           std::size_t samples) override;
  void add_silence(std::uint64_t) override {}
  void merge(const track_analysis& later) override;
  bool in_order() const override { return true; }
  void finish(const track_place&) override;

  // Once finished: the shifts at which the track's frame-450 sum is one of
  // `sums` (none for a track that ends before its window does).
  std::vector<int> shifts(const std::vector<std::uint32_t>& sums) const;
  // Whether the track's sums at `shift` were taken.
  bool tried(int shift) const;
  // The track's v1 and v2 sums at a shift it tried, `before` and `after`
  // the tracks beside it on the disc (null: the input's start or end,
  // silence), the track being the disc's last or not.
  void shifted_sums(int shift, const offset_analysis* before, const offset_analysis* after,
                    bool last_track, std::uint32_t& v1, std::uint32_t& v2) const;

 private:
  struct shift_sums {
    int shift = 0;
    std::uint32_t v1 = 0, v2 = 0;  // of the samples summed so far
  };
  void take(const unsigned char* pcm, std::size_t samples);
  void choose_shifts();
  bool take_place();
  void start_ring();
  bool ring_needed();
  void sum_held(std::size_t samples);
  void keep_last(const unsigned char* pcm, std::size_t samples);
  void end_ring();

  std::shared_ptr<const std::vector<std::uint32_t>> targets_;
  std::shared_ptr<summing_places> places_;
  std::size_t file_ = 0;
  bool first_track_ = false;
  bool sums_shifts_ = false;
  bool holds_piece_ = false;
  std::vector<unsigned char> piece_;  // a piece's samples, till merged
  std::uint64_t fed_ = 0;              // the track's samples taken
  frame450_window window_;
  bool chosen_ = false;
  std::vector<shift_sums> shifts_;
  std::vector<unsigned char> first_;  // the track's first 2,940 samples
  // Samples not summed yet, from sample `held_from` on: the track's till
  // the shifts are chosen, then at least its last 5,880.
  std::vector<unsigned char> held_;
  std::uint64_t held_from_ = 0;
  // With no shift to sum, the last 5,880 samples alone, in a ring, which
  // end_ring() makes the held samples again.
  bool in_ring_ = false;
  bool ring_needed_ = false;  // known to be needed by the file after
  std::vector<unsigned char> ring_;
  std::size_t ring_at_ = 0;  // the byte the next sample goes to
};

// A maker of the analysis for `targets`, the first SUMMED_FILES files that
// suggest a shift summing it.
analysis_maker make_offset_analysis(std::shared_ptr<const std::vector<std::uint32_t>> targets);
