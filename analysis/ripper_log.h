// The copy CRC of each track as a ripper's log gives it: Exact Audio
// Copy's ("Copy CRC" under "Track  N"), XLD's ("CRC32 hash" under "Track
// NN") and whipper's ("Copy CRC:" under a track's key in "Tracks:"), the
// log in UTF-16 with a byte-order mark, UTF-8 or Windows-1252.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class ripper { eac, xld, whipper };

struct ripper_log {
  ripper made_by = ripper::eac;
  std::map<unsigned, std::uint32_t> copy_crcs;  // by track number
};

// Reads the log's `bytes` into `log`. Gives an empty string, or why the
// log is refused ("is not a log of EAC, XLD or whipper", "gives no copy
// CRC for track 3", ...).
std::string read_ripper_log(const std::string& bytes, ripper_log& log);

// Whether the log names the tracks `numbers` and no others: an empty
// string, or why not.
std::string log_fits_tracks(const ripper_log& log, const std::vector<unsigned>& numbers);
