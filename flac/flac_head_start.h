// The FLAC encoders' head start: pieces of the files encoded while the
// planning pass still reads the input, held for the jobs that make the
// files once the plan is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "flac/flac_jobs.h"

// Encodes pieces while the input is still being planned, so that the
// planning pass does not hold back the encoders: a file's piece is taken
// as soon as the pass has gone past its end (never its last piece, which
// the file's end decides). The files are named, and so made, only once the
// plan is complete: what is encoded meanwhile is held, up to a budget of
// bytes, for encode_flac_files.
class flac_head_start {
 public:
  // With `ahead` false nothing is taken (the files are not FLAC's).
  explicit flac_head_start(const flac_batch& batch, bool ahead = true);
  ~flac_head_start();
  // File `file` of the plan (counted from 0) holds `runs` of input frames
  // (first frame, frames) so far, `frames` in all.
  void planned(std::size_t file, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs,
               std::uint64_t frames, job_deemphasis deemphasis = {});
  // Takes no more pieces, waits for those being encoded and gives them;
  // the pieces taken but not begun are left out, unless
  // `every_piece_taken` (as far as the budget holds them).
  std::vector<early_piece> finish(bool every_piece_taken = false);

  struct state;

 private:
  std::unique_ptr<state> state_;
};
