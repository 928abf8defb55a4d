// Cutting the input at a cue sheet's tracks instead of at silence. Each
// file is a run of input frames; what happens to each track's pregap (the
// frames from its INDEX 00 to its INDEX 01) follows the gap mode, and the
// frames before track 1 that are not all digital zeros are a hidden track
// of their own. A data track's frames are left out: the audio track before
// it ends where it starts, and the audio track after it begins as track 1
// would.
#pragma once

#include <cstdint>
#include <vector>

#include <string>

#include "sheet/cue_input.h"
#include "cut/cutter.h"
#include "cut/silence_cutter.h"

// One file's input frames, [begin, end); `end` is UINT64_MAX for the last,
// which runs to the end of the input.
struct cue_cut {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  int number = 0;          // the track's number in the sheet; 0 for a hidden track
  std::size_t track = 0;   // its index in the sheet's tracks (track 1's for a hidden track)
};

struct cue_split_state {
  std::vector<cue_cut> cuts;  // the files still to make, in order
  std::size_t next = 0;
  // Silent frames read before track 1's INDEX 01 and not written yet, and
  // whether a frame that is not silent was held back with them.
  std::uint64_t pending_zeros = 0;
  bool frame_held = false;
  bool end_of_input = false;
  bool hidden_track = false;
};

// Reads the frames before track 1's INDEX 01 up to the first one that is
// not digital zeros, and lays out the cuts: a hidden track first if there
// is such a frame. Ends the process on a failed read.
cue_split_state start_cue_split(frame_reader& reader, const cue_input& sheet, gap_mode gaps);

// Copies the next file's frames to `file`. Gives the bytes written, and
// sets end_of_input when the input ended. Ends the process on a failed
// read or write.
std::uint64_t copy_cue_file(frame_reader& reader, cue_split_state& state, file_range& file);

// The track marks of the sheet, as --cue writes them back.
std::vector<track_mark> cue_marks(const cue_input& sheet);

// Ends the run: the input ends before `track` of the sheet starts.
[[noreturn]] void refuse_past_the_end(const std::string& sheet_name, const cue_input_track& track);

// The cut at a sheet's tracks. `sheet_name` names the sheet in refusals.
// With `never_empty` (a kind whose files always hold audio) no file
// after the first is empty: the next track's first frame is read before
// a file ends, and a track with none joins the file before it.
class sheet_cutter : public cutter {
 public:
  // Reads the frames before track 1's INDEX 01, as start_cue_split does.
  sheet_cutter(frame_reader& reader, const cue_input& sheet, gap_mode gaps,
               std::string sheet_name, bool never_empty = false);
  void cut_next(file_range& file) override;
  bool ended() const override { return ended_ && !ahead_whole_; }
  std::uint64_t first_number() const override;
  std::uint64_t number_after(std::uint64_t number) const override;
  std::vector<std::uint64_t> known_numbers() const override;
  void forget_track(std::uint64_t, std::uint64_t) override;
  const std::vector<track_mark>& tracks() const override { return marks_; }
  std::vector<std::size_t> joined_tracks() const override { return joined_; }

 private:
  frame_reader& reader_;
  const cue_input& sheet_;
  std::string sheet_name_;
  cue_split_state state_;
  std::vector<track_mark> marks_;
  std::vector<std::size_t> joined_;
  std::size_t began_ = 0;  // the cut that cut_next last began
  bool ended_ = false;
  bool never_empty_;
  // The next cut's one frame, read ahead whole: the reader's frame.
  bool ahead_whole_ = false;
  void finish_cut();
  void read_ahead();
};

