// Telling an encoded disc image from raw audio by the marker at its start.
// Only a whole marker counts (for FLAC, "fLaC" and a metadata block's
// header, whose STREAMINFO is then checked; for WavPack, a whole block
// header), never a sync pattern that raw PCM could begin with by chance:
// a raw recording is never taken for anything else because of its first
// samples. MPEG audio, which has no marker of its own, is known by a chain
// of frame headers, each where the one before says the next begins; a cue
// sheet by its text and its FILE and TRACK lines.
#pragma once

#include <cstddef>

enum class input_format {
  plain,    // raw audio, or a WAVE file: read as it stands
  flac,     // decoded
  wavpack,  // decoded
  ape,      // the rest are refused
  tta,
  ogg,
  mp4,
  mp3,
  cue_sheet,  // a sheet given as the input: refused with a message of its own
};

// The bytes the probe looks at, at most.
constexpr std::size_t PROBE_BYTES = 16384;
// The bytes it looks at first: only text, or an MPEG audio frame header,
// makes it look further, so that a pipe's writer is not kept waiting for
// more than raw audio needs.
constexpr std::size_t FIRST_PROBE_BYTES = 64;

// Whether the first `count` bytes of an input begin each format: its
// marker whole, or (MP3) an ID3v2 header or a chain of frame headers; for
// a sheet, text with a FILE line and a TRACK line. The formats table
// (input_formats.h) asks them in its order.
bool is_flac(const unsigned char* start, std::size_t count);
bool is_wavpack(const unsigned char* start, std::size_t count);
bool is_ape(const unsigned char* start, std::size_t count);
bool is_tta(const unsigned char* start, std::size_t count);
bool is_ogg(const unsigned char* start, std::size_t count);
bool is_mp4(const unsigned char* start, std::size_t count);
bool is_id3(const unsigned char* start, std::size_t count);
bool is_mp3(const unsigned char* start, std::size_t count);
bool is_cue_sheet(const unsigned char* start, std::size_t count);

// How many bytes from the start (at most PROBE_BYTES) the probe must see
// to tell what the first `count` bytes begin: `count` when they tell it
// already, more when they begin text or a chain of MPEG audio frames.
// What probe_format says of those bytes (or of the whole input, when it
// is shorter) is what it says of PROBE_BYTES of the input.
std::size_t probe_bytes_wanted(const unsigned char* start, std::size_t count);

// A FLAC stream's start is "fLaC" and a STREAMINFO block (type 0, 34
// bytes) whose fields are within what a FLAC stream can hold.
bool whole_flac_stream_info(const unsigned char* start, std::size_t count);
