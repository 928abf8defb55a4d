// The reports of a run: the dry-run listing of the files a run makes, and
// the cue sheet of the input's tracks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/output_file.h"

// A position or length in frames as CD time, M:SS:FF (minutes, seconds,
// frames of 1/75 s); minutes grow past 99.
std::string cd_time(std::uint64_t frames);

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
};

// The listing: a header line, then one line per file, on standard output.
// With checksums the crc32, ar1 and ar2 columns follow the bytes.
void print_listing_header(bool checksums = false);
void print_listing_line(const listing_row& row);

// What the JSON listing says of the run beside its files.
struct listing_facts {
  std::string input_name;
  bool wave_header = false;
  std::string layout;  // "silence" or "cue"
  bool checksums = false;
  std::vector<std::uint64_t> track_starts;  // the disc's tracks, INDEX 01
  std::uint64_t lead_out = 0;
  std::string musicbrainz_id, freedb_id, accuraterip_id;
};

// The whole listing as one JSON document, on standard output.
void print_listing_json(const listing_facts& facts, const std::vector<listing_row>& rows);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 are
// written as \udcXX, their byte XX behind U+DC00, as Python's
// surrogateescape reads them back.
std::string json_string(const std::string& text);

// A cue sheet numbers its tracks 01 to 99, and its times have two digits
// of minutes: the last position it can hold is 99:59:74.
constexpr std::size_t MAX_CUE_TRACKS = 99;
constexpr std::uint64_t MAX_CUE_FRAME = 100ull * 60 * 75 - 1;

// A position as a cue sheet writes it, MM:SS:FF. Positions past
// MAX_CUE_FRAME give an empty string.
std::string cue_time(std::uint64_t frames);

// One track of a cue sheet, in frames from the first audio byte.
struct cue_track {
  std::uint64_t start = 0;
  bool after_gap = false;
  std::uint64_t gap_start = 0;
  std::string lines;  // written after its TRACK line, each ending in a line end
};

// True when `name` can stand quoted on a cue sheet's FILE line: no double
// quote and no control character, which would end or break the line.
bool fits_cue_sheet(const std::string& name);

// The whole sheet for the input called `input_name`, of the FILE type
// `file_type` (BINARY, WAVE or MOTOROLA); `disc_lines` stand before the
// FILE line.
std::string cue_sheet(const std::string& input_name, const char* file_type,
                      const std::vector<cue_track>& tracks, const std::string& disc_lines = "");

// `path` (relative to the current folder) as a reader of a sheet in
// `sheet_folder` finds it: relative to that folder, or as it stands when
// it is absolute.
std::string path_from_folder(const std::string& sheet_folder, const std::string& path);

// Writes `text` to `name` in `folder` whole or not at all: into a new file
// ".NAME.XXXXXX" beside it, then renamed into place. Ends the run with
// "write fails" on any failure, with the new file removed.
void write_whole_file(const output_folder& folder, const std::string& name,
                      const std::string& text);
