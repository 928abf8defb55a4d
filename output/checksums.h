// Checksums of the files a run makes, computed as the frames go by: the
// CRC-32 (zlib's polynomial) of each file's audio bytes, and the
// AccurateRip v1 and v2 checksums of its input frames; and the disc IDs of
// the tracks' layout (MusicBrainz and freedb through libdiscid, and
// AccurateRip's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The CRC-32 of `count` bytes at `bytes`, carried on from `crc` (0 to
// start).
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t count);

// AccurateRip leaves out the first five frames of the first track but one
// sample, and the last five frames of the last track.
constexpr std::size_t ACCURATERIP_SKIPPED_SAMPLES = 5 * 588;

// The sums of one file, taken frame by frame.
struct file_sums {
  std::uint32_t crc = 0;
  bool first_track = false;  // leaves out its first 2,939 samples
  std::uint64_t samples = 0;  // input samples (4-byte words) so far
  std::uint32_t ar1 = 0, ar2 = 0;
  // What each of the last five input frames (2,940 samples) added to the
  // sums, so that the last track can take it off again at the end.
  std::uint32_t tail1[5] = {}, tail2[5] = {};
  std::uint64_t frames = 0;
};

// An input frame of the file: `audio` is what the file holds (for the
// CRC), `pcm` the same frame as little-endian PCM (for AccurateRip).
void add_input_frame(file_sums& sums, const unsigned char* audio, const unsigned char* pcm);
// The same frame's share of the AccurateRip sums alone, its CRC left out.
void add_accuraterip_frame(file_sums& sums, const unsigned char* pcm);
// Added silence: zeros in the file, no part of the AccurateRip sums.
void add_silence(file_sums& sums, std::size_t bytes);
// The AccurateRip v1 and v2 checksums, the file being the last track or not.
void accuraterip_sums(const file_sums& sums, bool last_track, std::uint32_t& v1,
                      std::uint32_t& v2);

// A disc's layout: where each track starts and where the lead-out is, in
// frames from the first audio frame.
struct disc_ids {
  std::string musicbrainz, freedb, accuraterip;  // empty when none can be made
};
disc_ids disc_ids_of(const std::vector<std::uint64_t>& starts, std::uint64_t lead_out);
