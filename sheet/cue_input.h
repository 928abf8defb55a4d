// Reading a cue sheet as input: the tracks whose starts cut the recording
// instead of silence, and what the sheet says of the disc and of each
// track, as cue sheets really come from rippers (any case, CRLF, a
// byte-order mark, quoted or bare values, Windows-1252 text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// cue_position, which messages about a sheet's positions use.
#include "sheet/cd_time.h"

// `REM KEY VALUE` lines other than DATE and GENRE, in the sheet's order:
// the key upper-cased, the value as a TITLE's is read.
using cue_remarks = std::vector<std::pair<std::string, std::string>>;

struct cue_input_track {
  int number = 0;
  std::uint64_t start = 0;     // INDEX 01, in frames from the first audio byte
  std::uint64_t pregap = 0;    // INDEX 00, or `start` when there is none
  std::size_t track_line = 0;  // the line of TRACK, for messages
  std::size_t start_line = 0;  // the line of INDEX 01
  std::size_t pregap_line = 0;  // the line of INDEX 00, or 0 when there is none
  // The FILE lines (indexes into cue_input::files) that INDEX 01 and
  // INDEX 00 count from: a pregap may end the file before the track's.
  std::size_t file = 0, pregap_file = 0;
  std::string title, performer, songwriter, isrc;  // UTF-8
  // CD-TEXT's COMPOSER, ARRANGER, MESSAGE and GENRE lines inside the track.
  std::string composer, arranger, message, genre;
  // A data track of 2,352-byte sectors (MODE1/2352, ...): its frames are
  // no audio, and are left out. `data_mode` is the sheet's word for it.
  bool data = false;
  std::string data_mode;
  cue_remarks remarks;        // the REM lines inside the track
  bool pre_emphasis = false;  // FLAGS PRE
};

// One FILE line: the name as written, and its type. Any type word is
// taken: the file's content says what it is, and only BINARY and MOTOROLA
// (raw samples) and WAVE say anything of how it is read.
struct cue_input_file {
  std::string name;  // UTF-8
  std::size_t line = 0;
  std::string type;         // the type word, upper-cased
  bool raw = false;         // BINARY or MOTOROLA
  bool big_endian = false;  // MOTOROLA
  bool wave = false;        // WAVE
};

struct cue_input {
  bool big_endian = false;  // the (first) FILE line says MOTOROLA
  bool wave = false;        // it says WAVE: positions count from its data chunk
  std::vector<cue_input_file> files;  // in the sheet's order
  std::string title, performer, songwriter, date, genre, catalog;  // UTF-8
  // CD-TEXT's COMPOSER, ARRANGER, MESSAGE and UPC_EAN lines of the disc
  // (its GENRE is `genre`, as REM GENRE gives it).
  std::string composer, arranger, message, upc_ean;
  std::vector<cue_input_track> tracks;
  cue_remarks remarks;  // the REM lines before the first track
  // The lines whose keyword the reader does not know, each "line N: WORD"
  // as read_cue_input's faults are written: passed over, since they say
  // nothing of where the tracks lie.
  std::vector<std::string> passed_over;
};

// Text that is not valid UTF-8, read as Windows-1252 and given as UTF-8;
// valid UTF-8 as it stands.
std::string as_utf8(const std::string& text);

// Reads the sheet `text` into `sheet`. Gives an empty string, or what is
// wrong as "line N: WHAT", with the sheet's own text in it cut short and
// its control characters written as \xHH, so that a message never
// carries a terminal's control sequences or a whole line of any length.
// With `several_files`, FILE lines after the first are taken (each
// track's positions then count from the start of its own FILE); without
// it a second FILE line is refused.
std::string read_cue_input(const std::string& text, cue_input& sheet, bool several_files = false);

// The largest sheet read: real ones are a few kilobytes.
constexpr std::size_t MAX_CUE_SHEET_BYTES = 1 << 20;

// `text` with control characters (C0, DEL and C1) written as \xHH or
// \u00HH, for a message.
std::string escaped_text(const std::string& text);
