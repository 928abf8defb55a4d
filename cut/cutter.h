// What cuts the input into files: at silence (cut/silence_cutter.h) or at a
// cue sheet's tracks (cut/sheet_cutter.h). A cutter says which input frames
// make each file, giving them in order to the file's range, and knows
// nothing of files, names, formats or the dry run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cut/frame_sink.h"
#include "input/frames.h"
#include "cut/track_mark.h"

// One output file as a cutter fills it: the range of input frames it
// holds, told frame by frame to its sink. Without a sink the frames are
// only counted.
struct file_range {
  frame_sink* sink = nullptr;
  const frame_reader* reader = nullptr;  // whose current frame is in its ring
  std::uint64_t input_frames = 0;  // frames copied from the input
  std::uint64_t first_frame = 0;   // where the first of them sits
  bool has_audio = false;
  // Copying stops once the file has this many input frames, before the
  // next frame is read, and sets `paused`; a later copy into another file
  // goes on with the same track.
  std::uint64_t frame_limit = UINT64_MAX;
  bool paused = false;
};

struct cutter {
  virtual ~cutter() = default;
  // Gives `file` the next file's frames: to its end, or up to the file's
  // frame_limit, when it is paused and the next call goes on with them.
  // Ends the process on a failed read, or an input that ends before a
  // track its sheet promised.
  virtual void cut_next(file_range& file) = 0;
  // The input has ended and no file is left.
  virtual bool ended() const = 0;
  // The number of the first file, and of the file after `number`.
  virtual std::uint64_t first_number() const = 0;
  virtual std::uint64_t number_after(std::uint64_t number) const = 0;
  // The numbers of the files still to come, when they are known before
  // the input is read (a sheet's tracks); empty otherwise.
  virtual std::vector<std::uint64_t> known_numbers() const { return {}; }
  // The file that cut_next last began, [first, first + count), joins the
  // file before it (--min-track): it leaves no track of its own.
  virtual void forget_track(std::uint64_t first, std::uint64_t count) = 0;
  // Where the tracks start, as a written sheet and the disc's IDs give
  // them; complete once the input has ended.
  virtual const std::vector<track_mark>& tracks() const = 0;
  // The sheet's tracks (indexes) that joined the file before them.
  virtual std::vector<std::size_t> joined_tracks() const { return {}; }
};
