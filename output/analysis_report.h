// A hook for the tests of the analyses: with MUTECUT_ANALYSIS_REPORT set
// to a file's path in the environment, every file a run makes is given a
// checksum analysis, and once finished a line is added to that file for
// it: its name as lines show it, its CRC-32, and its AccurateRip v1 and
// v2 sums both as a track within the disc and as its last track, in hex,
// by tabs. A FLAC file's CRC-32 is written into its tags too, as
// ANALYSED_CRC32, once its audio is done. Without it, no file is analysed.
#pragma once

#include "output/analysis.h"

analysis_settings reported_analyses(bool big_endian);
