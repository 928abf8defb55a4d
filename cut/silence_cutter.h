// The split rule: which frames go to which output file, where one file ends
// and the next begins, and the silence added to the end of each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cut/cutter.h"
#include "input/frames.h"

// What happens to the frames of a gap (a run of silence that ends a file).
enum class gap_mode { drop, append, prepend };

// The user's split controls; the defaults are the plain rule: one silent
// frame of digital zeros ends a file, and silent frames are never written.
struct split_rules {
  int min_gap = 1;    // silent frames in a row that make a gap
  int threshold = 0;  // largest sample magnitude that still counts as silent
  gap_mode gaps = gap_mode::drop;
  bool big_endian = false;  // the input's samples, for the threshold
  // No file after the first is left empty (a kind whose files always
  // hold audio): a gap whose frames are dropped ends its file only at the
  // next audio frame, so that an input that ends in a gap ends the run
  // with the file before it.
  bool never_empty = false;
};

// What a cue sheet can hold. A run that writes one ends as soon as a track
// starts that the sheet could not hold, rather than after every file.
struct track_limits {
  std::size_t tracks = SIZE_MAX;
  std::uint64_t last_start = UINT64_MAX;  // the last frame a track may start at
  std::string sheet;                      // the sheet, for the message
};

// The splitter's state for the whole run, carried from file to file.
struct split_state {
  track_limits limits;
  bool in_gap = false;        // a gap has been recognised and goes on
  bool end_of_input = false;  // no whole frame is left; the run ends
  // A frame that ends the previous file's gap, or the gap itself, read
  // while that file was current but belonging to the next one.
  bool audio_waiting = false;
  bool run_waiting = false;
  // The run of silent frames that is not (yet) a gap. Runs of zeros are
  // only counted; a frame that is quiet but not zero is held in `held`.
  std::uint64_t run_start = 0;
  std::vector<bool> run_is_zero;
  std::vector<unsigned char> held;
  std::vector<track_mark> tracks;
};

// Copies frames from `reader` to `file` until a gap ends the file or no
// whole frame is left (then sets end_of_input). Gives the bytes written.
// Ends the process on a failed read or write.
std::uint64_t copy_until_silence(frame_reader& reader, const split_rules& rules,
                                 split_state& state, file_range& file);

// Gives `file` one input frame, whose place in the input is `index`.
void write_input_frame(file_range& file, const unsigned char* frame, std::uint64_t index);

// Adds `frames` frames of digital silence to the end of `file`; gives
// their bytes.
std::uint64_t append_silence(file_range& file, int frames);

// The cut at silence: a gap of `rules` ends a file.
class silence_cutter : public cutter {
 public:
  silence_cutter(frame_reader& reader, const split_rules& rules, const track_limits& limits)
      : reader_(reader), rules_(rules) {
    state_.limits = limits;
  }
  void cut_next(file_range& file) override { copy_until_silence(reader_, rules_, state_, file); }
  bool ended() const override { return state_.end_of_input; }
  std::uint64_t first_number() const override { return 1; }
  std::uint64_t number_after(std::uint64_t number) const override { return number + 1; }
  void forget_track(std::uint64_t first, std::uint64_t count) override;
  const std::vector<track_mark>& tracks() const override { return state_.tracks; }

 private:
  frame_reader& reader_;
  split_rules rules_;
  split_state state_;
};

