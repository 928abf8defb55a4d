// The cue sheet inside a FLAC or WavPack image: FLAC's CUESHEET metadata
// block (positions, ISRCs, the catalog number) and a CUESHEET tag (FLAC)
// or Cuesheet tag (WavPack) holding a sheet's text, read as a sheet file is.
#pragma once

#include <string>

#include "sheet/cue_input.h"
#include "input/encoded_input.h"

struct embedded_sheet {
  bool found = false;   // the image carries a sheet
  std::string fault;    // empty, or what is wrong with it
  std::string warning;  // a line for standard error, or empty
  cue_input sheet;
};

// The image's sheet. When both the block and the tag are there, the
// block's tracks and positions hold, and the tag gives all the rest
// (titles, performers, remarks, flags); `warning` says so when their
// tracks or positions differ. A track whose positions come from the block
// has no line: its start_line is 0.
embedded_sheet read_embedded_sheet(const image_facts& facts);
