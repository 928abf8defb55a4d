// The cue sheets a run writes once its input has ended: --cue's, of the
// input and where its tracks start, and --files-cue's, of the files made,
// each track's indexes where they fall in those files. Each is written
// whole or not at all.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "sheet/timeline_sheet.h"
#include "sheet/cue_input.h"
#include "cut/cutter.h"
#include "cut/track_mark.h"

// What both sheets say of the tracks: where the cutter found them, the
// sheet that cut the input (with no tracks in a silence run), and which
// of its tracks --min-track joined to the file before them.
struct written_tracks {
  const std::vector<track_mark>* marks = nullptr;
  std::vector<std::size_t> joined;
  const cue_input* sheet = nullptr;
  std::uint64_t first_number = 1;  // 0 when a hidden track comes first
};

// Where a sheet is written, and its path as given (as messages name it).
struct sheet_place {
  const output_folder* folder = nullptr;
  std::string name;
  std::string path;
  std::string folder_shown;  // its folder, as messages name it
};

// --cue: ends the run with "can't write the cue sheet" when the sheet's
// folder could not be opened (`open_error`) or written, has no name for
// the sheet, or holds at its name (`existing`, null: nothing) a folder or a
// file that cannot be replaced.
void refuse_cue_place(const sheet_place& place, int open_error, const struct stat* existing);

// --cue: the input's files as the FILE lines name them; with `timeline`,
// several, each with its length, else one.
void write_input_sheet(const written_tracks& tracks, const std::vector<sheet_file_line>& input,
                       bool timeline, const sheet_place& place);

// A file the run made, as the sheet of the files made names it.
struct made_file {
  std::string shown;  // as name lines show it
  std::uint64_t first_frame = 0, input_frames = 0;  // what it holds of the input
  std::uint64_t frames = 0;  // with the added silence
};

// --files-cue: file `shown` is made, of `file`'s input frames and
// `silence_frames` more. A silence run's names are known only as they
// come: each must fit on a FILE line.
void add_made_file(std::vector<made_file>& made, const std::string& shown, const file_range& file,
                   int silence_frames);

// --files-cue: a FILE line of type `type` for each file made, in order.
void write_files_sheet(const written_tracks& tracks, const std::vector<made_file>& made,
                       const char* type, const sheet_place& place);
