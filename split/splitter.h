// The split rule: which frames go to which output file, where one file ends
// and the next begins, and the silence added to the end of each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "split/file_writer.h"
#include "split/frames.h"
#include "split/track_mark.h"

// What happens to the frames of a gap (a run of silence that ends a file).
enum class gap_mode { drop, append, prepend };

// The user's split controls; the defaults are the plain rule: one silent
// frame of digital zeros ends a file, and silent frames are never written.
struct split_rules {
  int min_gap = 1;    // silent frames in a row that make a gap
    int threshold = 0;  // largest sample magnitude that still counts as silent
  gap_mode gaps = gap_mode::drop;
  bool big_endian = false;  // the input's samples, for the threshold
};

// The file being written: through `writer`, or the stream `out` (FLAC's
// encoder); neither on a dry run, where everything is counted as if
// written.
struct file_output {
  std::FILE* out = nullptr;
  file_writer* writer = nullptr;
  const frame_reader* reader = nullptr;  // whose current frame is in its ring
  std::uint64_t input_frames = 0;  // frames copied from the input
  std::uint64_t first_frame = 0;   // where the first of them sits
  bool has_audio = false;
  // Big-endian input written to WAV or FLAC: each sample's bytes swap.
  bool swap_bytes = false;
  // Told of every frame as it is written: an input frame (as written, and
  // as little-endian PCM), or `bytes` of added silence. Null: nobody asks.
  void (*on_input_frame)(void* watcher, const unsigned char* written,
                         const unsigned char* pcm) = nullptr;
  void (*on_silence)(void* watcher, std::size_t bytes) = nullptr;
  void* watcher = nullptr;
  bool big_endian_input = false;  // for the PCM the watcher is given
  // Copying stops once the file has this many input frames, before the
  // next frame is read, and sets `paused`; a later copy into another file
  // goes on with the same track.
  std::uint64_t frame_limit = UINT64_MAX;
  bool paused = false;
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
                                 split_state& state, file_output& file);

// Writes one input frame, whose place in the input is `index`, to `file`.
// Ends the process on a failed write.
void write_input_frame(file_output& file, const unsigned char* frame, std::uint64_t index);

// Writes `frames` zero frames to `file`; gives the bytes written. Ends the
// process on a failed write.
std::uint64_t append_silence(file_output& file, int frames);
