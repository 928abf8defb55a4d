// The cue sheet --cue writes of the input's tracks, and the writing of
// the sheet's file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/output_file.h"
#include "sheet/cd_time.h"
#include "cut/track_mark.h"

// A cue sheet numbers its tracks 01 to 99, and its times have two digits
// of minutes: the last position it can hold is 99:59:74.
constexpr std::size_t MAX_CUE_TRACKS = 99;
constexpr std::uint64_t MAX_CUE_FRAME = 100 * 60 * FRAMES_PER_SECOND - 1;

// A position as a cue sheet writes it, MM:SS:FF. Positions past
// MAX_CUE_FRAME give an empty string.
std::string cue_time(std::uint64_t frames);

// One track of a cue sheet: where it lies, in frames from the first
// audio byte, and the lines written after its TRACK line (each ending in
// a line end).
struct cue_track {
  track_mark mark;
  std::string lines;
  std::string mode = "AUDIO";  // the TRACK line's type: a data track's own
};

// True when `name` can stand quoted on a cue sheet's FILE line: no double
// quote and no control character, which would end or break the line.
bool fits_cue_sheet(const std::string& name);

// The whole sheet for the input called `input_name`, of the FILE type
// `file_type` (BINARY, WAVE or MOTOROLA); `disc_lines` stand before the
// FILE line.
std::string cue_sheet(const std::string& input_name, const char* file_type,
                      const std::vector<cue_track>& tracks, const std::string& disc_lines = "");

// `path` (relative to the current folder) as a reader of a sheet in
// `sheet_folder` finds it: relative to that folder, or as it stands when
// it is absolute.
std::string path_from_folder(const std::string& sheet_folder, const std::string& path);

// Writes `text` to `name` in `folder` whole or not at all: into a new file
// ".NAME.XXXXXX" beside it, then renamed into place. Ends the run with
// "write fails" on any failure, with the new file removed.
void write_whole_file(const output_folder& folder, const std::string& name,
                      const std::string& text);
