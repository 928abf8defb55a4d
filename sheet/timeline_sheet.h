// The sheet --cue writes for an input of several files: a FILE line for
// each, in order, each INDEX counted from the start of its own file, as a
// ripper writes a sheet of one file per track (a FILE line may stand
// between a track's INDEX 00 and INDEX 01).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sheet/cue_sheet.h"

struct sheet_file_line {
  std::string name;  // as the sheet's reader finds it
  const char* type = "BINARY";
  std::uint64_t frames = 0;  // its whole frames
};

std::string timeline_cue_sheet(const std::vector<sheet_file_line>& files,
                               const std::vector<cue_track>& tracks,
                               const std::string& disc_lines);
