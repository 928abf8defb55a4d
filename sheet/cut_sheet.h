// The sheet that cuts the input at its tracks (--from-cue, or the one
// inside an image with --embedded-cue): read, checked against the input
// before any file is made, and what it says that the run passes over told
// on standard error.
#pragma once

#include <sys/stat.h>

#include <string>

#include "input/input_source.h"
#include "app/settings.h"
#include "sheet/cue_input.h"

// The sheet as the run holds it.
struct cutting_sheet {
  const std::string& name;  // as messages name it
  cue_input& sheet;
  struct stat& identity;  // the --from-cue file, as it was read
};

// The sheet's text, at most MAX_CUE_SHEET_BYTES of it; its identity is
// kept, so that it can be told from the input and the outputs.
std::string read_sheet_text(const std::string& path, struct stat& identity);

// The --from-cue sheet given as the input as well is refused as such,
// before the input's probe would tell it to give the sheet as --from-cue.
void refuse_sheet_as_input(const run_settings& settings, const std::string& name,
                           const input_source& source);

// A WAVE file holds little-endian samples: big-endian ones, by the option
// or by a MOTOROLA sheet, would be read as noise.
void refuse_big_endian_wave(const input_source& source, bool big_endian,
                            const std::string& input_path);

// --from-cue with OUTFILE alone: the sheet is read first, for the files
// its FILE lines name; several of them make one timeline of `source`.
// Gives the path of the (first) input.
std::string take_input_from_sheet(const run_settings& settings, const cutting_sheet& cut,
                                  input_source& source);

// --from-cue: reads and checks the sheet (unless `read_first`, as
// take_input_from_sheet did), before any file is made. Its positions
// count from the first audio byte of the file its FILE line describes: a
// WAVE file's header is read and skipped in every mode (unless `probed`
// already). The sheet may set the byte order, `big_endian`. A track that
// starts past the end of a regular input is refused here; a pipe's length
// is known only at its end.
void read_sheet(const run_settings& settings, const std::string& input_path,
                const cutting_sheet& cut, bool read_first, bool probed, input_source& source,
                bool& big_endian);
