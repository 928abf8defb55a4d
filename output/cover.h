// The front cover of FLAC or Opus files (--picture): found beside the sheet or the
// image (--picture=auto), read whole and checked before anything is made.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "output/picture.h"

// The first cover in `folders` (each a path ending in `/`, or "."), by the
// names --picture=auto looks for, in that order and in any letter case;
// none is a note on standard error that says `files` ("FLAC files") have
// no picture, and gives an empty path.
std::string find_cover(const std::vector<std::string>& folders, const char* files);

// Reads and checks the picture at `path` into `picture`, keeping the
// file's `identity`; ends the run when it is not a regular file, too large
// or not a JPEG or PNG image.
void read_cover(const std::string& path, flac_picture& picture, struct stat& identity);
