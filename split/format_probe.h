// Telling an encoded disc image from raw audio by the marker at its start.
// Only a whole marker counts (for FLAC, "fLaC" and a metadata block's
// header, whose STREAMINFO is then checked; for WavPack, a whole block
// header), never a sync pattern that raw PCM could begin with by chance:
// a raw recording is never taken for anything else because of its first
// samples.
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
};

// The bytes the probe looks at, at most.
constexpr std::size_t PROBE_BYTES = 64;

// What the first `count` bytes of an input say it is.
input_format probe_format(const unsigned char* start, std::size_t count);

// A FLAC stream's start is "fLaC" and a STREAMINFO block (type 0, 34
// bytes) whose fields are within what a FLAC stream can hold.
bool whole_flac_stream_info(const unsigned char* start, std::size_t count);

// The name of a format that is not read, as messages give it.
const char* format_name(input_format format);
