// The dry-run listing of the files a run makes: a table on standard
// output, or one JSON document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  // With ReplayGain: its figures and the album's.
  bool has_replaygain = false;
  replaygain_figures track, album;
};

// The listing: a header line, then one line per file, on standard output.
// With checksums the crc32, ar1 and ar2 columns follow the bytes; with
// ReplayGain the track's and the album's gain and peak ("-" for a gain not
// defined) come last.
void print_listing_header(bool checksums = false, bool replaygain = false);
void print_listing_line(const listing_row& row);

// What the JSON listing says of the run beside its files.
struct listing_facts {
  std::string input_name;
  bool wave_header = false;
  std::string layout;  // "silence" or "cue"
  bool checksums = false;
  bool replaygain = false;  // the album's figures (the rows') on the disc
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
};

constexpr std::uint64_t UNKNOWN_FRAMES = UINT64_MAX;

// The whole listing as one JSON document, on standard output.
void print_listing_json(const listing_facts& facts, const std::vector<listing_row>& rows);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 are
// written as \udcXX, their byte XX behind U+DC00, as Python's
// surrogateescape reads them back.
std::string json_string(const std::string& text);
