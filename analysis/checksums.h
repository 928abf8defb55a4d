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
// The CRC-32 of two runs of bytes one after the other, from the CRC of
// each and the length of the second.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_bytes);

// AccurateRip leaves out the first five frames of the first track but one
// sample, and the last five frames of the last track.
constexpr std::size_t ACCURATERIP_SKIPPED_SAMPLES = 5 * 588;

// The AccurateRip shares of `words` samples at `pcm` (little-endian), the
// first at sample `position` of its track (counted from 1), added to `v1`
// and `v2`; samples before `counted_from` are left out.
void add_accuraterip_samples(const unsigned char* pcm, std::size_t words, std::uint64_t position,
                             std::uint64_t counted_from, std::uint32_t& v1, std::uint32_t& v2);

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

// A track of the disc as its sheet places it, in frames from the input's
// first frame: its INDEX 01 and INDEX 00 (`pregap`, the same when there
// is none), and whether it is data.
struct disc_track {
  int number = 0;
  std::uint64_t start = 0, pregap = 0;
  bool data = false;
};

// The frames between a data track that ends the audio and the disc's
// second session, where it lies: the first session's lead-out (6,750),
// the second's lead-in (4,500) and its first track's pregap (150).
constexpr std::uint64_t SESSION_GAP = 11400;

struct disc_ids {
  std::string musicbrainz, freedb, accuraterip;  // empty when none can be made
  // The freedb and AccurateRip IDs are those of the tracks before a data
  // track that ends the disc: its length, which they need, is not known.
  bool audio_only = false;
};

// The disc IDs of `tracks` (in order, numbered from 1) on an input of
// `input_end` frames, each by its database's rule for data tracks:
// MusicBrainz counts every track up to the last audio one, its lead-out
// SESSION_GAP before a data track that follows; freedb counts every
// track, with the disc's real lead-out; AccurateRip counts the audio
// tracks alone, numbered from 1, with the real lead-out and the freedb
// ID. A data track after the audio lies SESSION_GAP after the audio's end
// on the disc: where its frames follow the audio's in the input, the gap
// is not in the input; where the sheet places it past the input's end,
// that is its place on the disc, and its length is not known. Without
// `end_known` (a pipe not read to its end), `input_end` is where reading
// stopped, and a data track there is in the input, of no known length.
disc_ids disc_ids_of(const std::vector<disc_track>& tracks, std::uint64_t input_end,
                     bool end_known = true);
