// FLAC output through libFLAC: one encoder per output file, with verify
// on, the track number and total as Vorbis comments, written through a
// stdio stream of the caller's so that every write, seek and close is
// checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

constexpr int DEFAULT_FLAC_LEVEL = 5;
constexpr int MAX_FLAC_LEVEL = 8;
// The most FLAC encoders a run may have at once (--jobs).
constexpr int MAX_JOBS = 256;

struct flac_tags {
  std::uint64_t track_number = 0;
  std::uint64_t track_total = 0;  // 0: not known, and left out
  // From a cue sheet, in UTF-8; empty ones are left out.
  std::string title, artist, album, album_artist, date, genre, isrc;
  // Further fields, FIELD and value, written in this order after the rest.
  std::vector<std::pair<std::string, std::string>> more;
};

// A cover image as a FLAC PICTURE block holds it (output/picture.h).
struct flac_picture;

// The FLAC command's padding, so that tags can be edited in place.
constexpr unsigned DEFAULT_FLAC_PADDING = 8192;

// The metadata blocks beside the tags.
struct flac_layout {
  unsigned padding = DEFAULT_FLAC_PADDING;  // bytes of PADDING; 0: no block
  // A SEEKTABLE with a point every 10 seconds, filled in by the encoder;
  // it needs the stream's total samples, so it is left out when that is 0.
  bool seek_table = false;
  const flac_picture* picture = nullptr;  // a front cover, shared read-only
};

struct flac_writer;

// Starts a FLAC stream of 16-bit stereo at 44,100 Hz into `out`, which
// must be seekable (the stream's header is completed at the end).
// `samples_estimate` may be 0 (not known); with layout.seek_table it must
// be the exact total. Null on failure.
flac_writer* start_flac(std::FILE* out, int level, const flac_tags& tags,
                        std::uint64_t samples_estimate, const flac_layout& layout);

// The bytes start_flac's encoder writes before the first frame: "fLaC",
// the STREAMINFO as it stands before any audio, and the other metadata
// blocks. Gives the block size of `level` in `block_samples`. False on
// failure.
bool flac_stream_header(int level, const flac_tags& tags, std::uint64_t samples,
                        const flac_layout& layout, std::vector<unsigned char>& header,
                        unsigned& block_samples);

// Encodes `bytes` bytes of little-endian 16-bit stereo PCM, a whole number
// of sample pairs. False on failure (a failed write, or audio that does not
// decode to what went in).
bool add_flac_audio(flac_writer* writer, const unsigned char* pcm, std::size_t bytes);

// Finishes the stream and frees the writer; `out` stays open. False on
// failure.
bool finish_flac(flac_writer* writer);

// A stdio stream whose bytes are encoded by `writer`, fully buffered with
// `buffer` (`buffer_bytes` long, a multiple of 4): what the splitter
// writes to it becomes FLAC audio. Its close finishes the writer and gives
// EOF on any failure.
std::FILE* flac_stream(flac_writer* writer, char* buffer, std::size_t buffer_bytes);
