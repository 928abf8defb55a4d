// Reading the input as whole CD-audio frames, and the silence tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One frame is 1/75 s of 16-bit stereo PCM at 44,100 Hz: 588 sample pairs.
constexpr std::size_t FRAME_BYTES = 2352;
constexpr std::size_t SAMPLES_PER_FRAME = FRAME_BYTES / 2;

// No limit on the audio bytes the input may still give.
constexpr std::uint64_t NO_BYTE_LIMIT = UINT64_MAX;

// The input is taken in blocks of the input stream's buffer size: asked
// for a whole buffer's worth while its buffer is empty, the stream reads
// straight into the block, and frames are then used where they lie, so
// each byte is copied once on its way in.
constexpr std::size_t READ_BLOCK_BYTES = 20480;

// The input seen as a stream of whole frames. `bytes_left` stops the
// stream where a WAVE input's data chunk ends; bytes after it are never
// read as audio.
struct frame_reader {
  std::FILE* in = nullptr;
  std::uint64_t bytes_left = NO_BYTE_LIMIT;
  std::uint64_t frames_read = 0;
  // The frame just read: in the block, or in `straddling` when it spans
  // two blocks. Valid until the next read.
  const unsigned char* frame = nullptr;
  std::size_t block_used = 0;
  std::size_t block_filled = 0;
  bool input_ended = false;  // a short block was the last one
  unsigned char block[READ_BLOCK_BYTES];
  unsigned char straddling[FRAME_BYTES];
};

// Makes `bytes` the start of what is read next, as if they had not been
// read yet (the bytes of a header probe that turned out to be audio). At
// most READ_BLOCK_BYTES bytes, and only before the first frame is read.
void carry_into_next_frame(frame_reader& reader, const unsigned char* bytes,
                           std::size_t count);

// Fills reader.frame with the next whole frame. False at the end of the
// input (a remainder shorter than a frame is dropped); ends the process on
// a read error, which would otherwise pass for the end.
bool read_frame(frame_reader& reader);

// FRAME_BYTES zero bytes: the reference of the silence test and the content
// of every added silent frame.
const unsigned char* zero_frame();

// True when all FRAME_BYTES bytes of `frame` are zero.
bool is_silent_frame(const unsigned char* frame);

// True when every 16-bit sample of `frame` (little-endian, or big-endian)
// lies within -threshold..threshold. A threshold of 0 is is_silent_frame.
bool is_quiet_frame(const unsigned char* frame, int threshold, bool big_endian = false);
