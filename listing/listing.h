// The dry-run listing of the files a run makes: a table on standard
// output, or one JSON document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/accuraterip_db.h"
#include "analysis/loudness_analysis.h"

// The listing's bytes for a file whose size is not known beforehand: "-".
constexpr std::uint64_t UNKNOWN_BYTES = UINT64_MAX;

// One file of the listing.
struct listing_row {
  std::string name;
  std::uint64_t number = 0;
  std::uint64_t first_frame = 0;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;  // UNKNOWN_BYTES for FLAC
  // With checksums: the CRC-32 of its audio, and the AccurateRip sums,
  // which a file without input frames has none of.
  bool has_sums = false;
  std::uint32_t crc32 = 0;
  bool has_accuraterip = false;
  std::uint32_t ar1 = 0, ar2 = 0;
  // With a database: the track's standing in it, for a file that is one
  // of the disc's tracks in the database.
  bool has_match = false;
  accuraterip_match match;
  // With a ripper's log: whether its copy CRC is the file's CRC-32.
  enum class log_check { none, match, differs } log = log_check::none;
  // With ReplayGain: its figures and the album's.
  bool has_replaygain = false;
  replaygain_figures track, album;
};

// The columns beyond the file's: the checksums (crc32, ar1, ar2), the
// database's standing (AR), the log's (log), and the track's and the
// album's ReplayGain gain and peak ("-" for a gain not defined).
struct listing_columns {
  bool checksums = false, accuraterip = false, log = false, replaygain = false;
};

// A sum as the listing shows it: 8 upper-case hex digits.
std::string hex32(std::uint32_t value);

// The listing: a header line, then one line per file, on standard output.
// With checksums the crc32, ar1 and ar2 columns follow the bytes, then AR
// and log as asked.
void print_listing_header(const listing_columns& columns);
void print_listing_line(const listing_row& row, const listing_columns& columns);
// The same lines as text, each with its line end.
std::string listing_header_text(const listing_columns& columns);
std::string listing_line_text(const listing_row& row, const listing_columns& columns);
// The line after the rows that gives the offset the rip was made at, as
// the database confirms it.
std::string listing_offset_text(bool confirmed, int offset);
// The line after them that gives the CUETools Database's ID of the disc.
std::string listing_ctdb_text(const std::string& id);

// What the JSON listing says of the run beside its files.
struct listing_facts {
  std::string input_name;
  bool wave_header = false;
  std::string layout;  // "silence" or "cue"
  bool checksums = false;
  std::vector<std::uint64_t> track_starts;  // the disc's tracks, INDEX 01
  std::uint64_t lead_out = 0;
  // A sheet's data tracks: their numbers, starts and frames in the input
  // (UNKNOWN_FRAMES past its end); with any, whether the freedb and
  // AccurateRip IDs are the audio tracks' alone.
  struct data_track {
    int number = 0;
    std::uint64_t start = 0, frames = 0;
  };
  std::vector<data_track> data_tracks;
  bool ids_of_audio_tracks = false;
  std::string musicbrainz_id, freedb_id, accuraterip_id;
  // The CUETools Database's ID of the table of contents.
  std::string ctdb_toc_id;
  listing_columns columns;
  // With a database: the offset the rip was made at, where one is
  // confirmed.
  bool offset_confirmed = false;
  int offset = 0;
};

constexpr std::uint64_t UNKNOWN_FRAMES = UINT64_MAX;

// The whole listing as one JSON document, on standard output, or as text.
void print_listing_json(const listing_facts& facts, const std::vector<listing_row>& rows);
std::string listing_json_text(const listing_facts& facts, const std::vector<listing_row>& rows);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 are
// written as \udcXX, their byte XX behind U+DC00, as Python's
// surrogateescape reads them back.
std::string json_string(const std::string& text);
