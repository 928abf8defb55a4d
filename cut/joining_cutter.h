// --min-track: a cutter that wraps another and joins each track shorter
// than the least number of frames to the file before it. The first frames
// of the track after a file are read ahead, up to the least, and held
// until they are known to make a file of their own (or to be joined).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cut/cutter.h"
#include "cut/silence_cutter.h"

class joining_cutter : public cutter {
 public:
  joining_cutter(std::unique_ptr<cutter> inner, std::uint64_t least_frames,
                 const split_rules& rules)
      : inner_(std::move(inner)), least_frames_(least_frames), rules_(rules) {}
  // Gives `file` the frames held for it, then its own, then those of each
  // following track shorter than the least.
  void cut_next(file_range& file) override;
  bool ended() const override { return inner_->ended() && held_.count == 0; }
  std::uint64_t first_number() const override { return inner_->first_number(); }
  std::uint64_t number_after(std::uint64_t number) const override {
    return held_.count != 0 ? held_.number : inner_->number_after(number);
  }
  std::vector<std::uint64_t> known_numbers() const override { return inner_->known_numbers(); }
  void forget_track(std::uint64_t first, std::uint64_t count) override {
    inner_->forget_track(first, count);
  }
  const std::vector<track_mark>& tracks() const override { return inner_->tracks(); }
  std::vector<std::size_t> joined_tracks() const override { return inner_->joined_tracks(); }

  // When set, whether track `joined` may be joined to file `into`; a
  // join it refuses ends the run (files are filtered whole, so a track
  // whose audio the file's filter would not treat as its own can't join).
  std::function<bool(std::uint64_t into, std::uint64_t joined)> may_join;

  // The frames of the track after a file, as read from the input.
  struct held_track {
    std::vector<unsigned char> frames;
    std::uint64_t first_frame = 0;
    std::uint64_t count = 0;
    std::uint64_t number = 0;  // the file's number
    bool whole = false;        // the track ended: nothing more to copy into it
  };

 private:
  void copy_joined(file_range& file, std::uint64_t number, bool whole, held_track& next);

  std::unique_ptr<cutter> inner_;
  std::uint64_t least_frames_;
  split_rules rules_;
  held_track held_;
  bool started_ = false;
  std::uint64_t number_ = 0;  // of the file cut_next fills
};
