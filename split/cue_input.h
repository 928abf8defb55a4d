// Reading a cue sheet as input: the tracks whose starts cut the recording
// instead of silence, and what the sheet says of the disc and of each
// track, as cue sheets really come from rippers (any case, CRLF, a
// byte-order mark, quoted or bare values, Windows-1252 text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct cue_input_track {
  int number = 0;
  std::uint64_t start = 0;     // INDEX 01, in frames from the first audio byte
  std::uint64_t pregap = 0;    // INDEX 00, or `start` when there is none
  std::size_t track_line = 0;  // the line of TRACK, for messages
  std::size_t start_line = 0;  // the line of INDEX 01
  std::string title, performer, songwriter, isrc;  // UTF-8
};

struct cue_input {
  bool big_endian = false;  // the FILE line says MOTOROLA
  std::string title, performer, songwriter, date, genre, catalog;  // UTF-8
  std::vector<cue_input_track> tracks;
};

// Text that is not valid UTF-8, read as Windows-1252 and given as UTF-8;
// valid UTF-8 as it stands.
std::string as_utf8(const std::string& text);

// Reads the sheet `text` into `sheet`. Gives an empty string, or what is
// wrong as "line N: WHAT".
std::string read_cue_input(const std::string& text, cue_input& sheet);

// A position as a cue sheet writes it, MM:SS:FF.
std::string cue_position(std::uint64_t frames);
