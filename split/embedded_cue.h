// The cue sheet inside a FLAC or WavPack image: FLAC's CUESHEET metadata
// block (positions, ISRCs, the catalog number) and a CUESHEET tag (FLAC)
// or Cuesheet tag (WavPack) holding a sheet's text, read as a sheet file is.
#pragma once

#include <string>

#include "split/cue_input.h"
#include "split/encoded_input.h"

struct embedded_sheet {
  bool found = false;   // the image carries a sheet
  std::string fault;    // empty, or what is wrong with it
  std::string warning;  // a line for standard error, or empty
  cue_input sheet;
};

// The image's sheet. When both the block and the tag are there, the
// block's positions hold, and the tag gives the text (titles, performers);
// `warning` says so when their positions differ.
embedded_sheet read_embedded_sheet(const image_facts& facts);
