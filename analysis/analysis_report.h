// A hook for the tests of the analyses, in a build of the tool that only
// the tests make (mutecut_analysed, tests/CMakeLists.txt): the tool itself
// has no definition of it, reads no environment and analyses no file.
// With MUTECUT_ANALYSIS_REPORT set to a file's path in the environment,
// every file a run of that build makes is given a checksum analysis, and
// once finished a line is added to that file for it: its name as lines
// show it, its CRC-32, and its AccurateRip v1 and v2 sums both as a track
// within the disc and as its last track, in hex, by tabs. A FLAC file's
// CRC-32 is written into its tags too, as ANALYSED_CRC32, once its audio
// is done.
#pragma once

#include "analysis/analysis.h"

// Weak: null in the tool, which links no definition.
analysis_settings reported_analyses(bool big_endian) __attribute__((weak));

// The analyses the tests' hook attaches, or none.
inline analysis_settings test_analyses(bool big_endian) {
  return reported_analyses != nullptr ? reported_analyses(big_endian) : analysis_settings();
}
