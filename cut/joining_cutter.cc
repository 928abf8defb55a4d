#include "cut/joining_cutter.h"

#include "base/cd_audio.h"
#include "base/failure.h"
#include "input/frames.h"

namespace {

// Gives held frames to `file` as if they had just been read; one that is
// not quiet is audio, as the cutter counts it.
void replay(file_range& file, const joining_cutter::held_track& held, const split_rules& rules) {
  for (std::uint64_t i = 0; i < held.count; ++i) {
    const unsigned char* frame = held.frames.data() + i * FRAME_BYTES;
    write_input_frame(file, frame, held.first_frame + i);
    file.has_audio |= !is_quiet_frame(frame, rules.threshold, rules.big_endian);
  }
}

}  // namespace

void joining_cutter::cut_next(file_range& file) {
  // The number of the file being filled, as the driver names it.
  number_ = !started_ ? inner_->first_number() : number_after(number_);
  started_ = true;
  replay(file, held_, rules_);
  held_track next;
  copy_joined(file, number_, held_.whole, next);
  held_ = std::move(next);
}

// Copies the frames of file `number` (unless `whole`: they are all
// there), then each following track shorter than the least, joined to
// it. The first frames of the track after it, long enough for a file of
// its own, are left in `next`.
void joining_cutter::copy_joined(file_range& file, std::uint64_t number, bool whole,
                                 held_track& next) {
  if (!whole) inner_->cut_next(file);
  while (!inner_->ended()) {
    held_track held;
    holding_sink keep;
    keep.frames = &held.frames;
    file_range hold;
    hold.sink = &keep;
    hold.frame_limit = least_frames_;
    held.number = inner_->number_after(number);
    inner_->cut_next(hold);
    held.first_frame = hold.first_frame;
    held.count = hold.input_frames;
    held.whole = !hold.paused;
    if (held.count >= least_frames_) {
      next = std::move(held);
      return;
    }
    if (may_join && !may_join(number, held.number))
      fail("--min-track won't join track %02llu to track %02llu: only one is pre-emphasised, "
           "and --deemphasis filters whole files\n",
           static_cast<unsigned long long>(held.number), static_cast<unsigned long long>(number));
    inner_->forget_track(held.first_frame, held.count);
    replay(file, held, rules_);
  }
}
