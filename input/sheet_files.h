// The files a --from-cue sheet's FILE lines name, when the command line
// names no input: found as a reader of the sheet finds them, relative to
// the sheet's folder (an absolute name as written), with the same name's
// .flac, .wv or .wav file in place of a missing one.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "sheet/cue_input.h"

struct sheet_file {
  std::string path;  // as it is opened and as messages name it
  std::size_t line = 0;  // its FILE line
  struct stat info = {};
};

// Finds the file of every FILE line of `sheet` (read from `sheet_path`),
// before any file is made. Refuses a name that leads nowhere, or to two
// candidates, with `can't open NAME (cue sheet CUE line N)`; one that is
// not a regular file (through links); and the sheet itself. Tells on
// standard error which file stands in for a missing one.
std::vector<sheet_file> find_sheet_files(const cue_input& sheet, const std::string& sheet_path,
                                         const struct stat& sheet_stat);

// `name` written on a FILE line of the sheet at `sheet_path`, as a path
// from the current folder.
std::string path_beside_sheet(const std::string& sheet_path, const std::string& name);
