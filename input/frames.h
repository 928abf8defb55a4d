// Reading the input as whole CD-audio frames, and the silence tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/cd_audio.h"

// No limit on the audio bytes the input may still give.
constexpr std::uint64_t NO_BYTE_LIMIT = UINT64_MAX;

// The input is read in blocks, straight into a ring of three blocks that
// is mapped twice in a row: any run of the ring's bytes lies in one piece,
// so a frame that straddles two blocks is used where it lies, and the
// output can be written from the ring without another copy. The blocks
// are PLAIN_BLOCK_BYTES or LARGE_BLOCK_BYTES (base/cd_audio.h).
constexpr std::size_t RING_BLOCKS = 3;

// What fills the ring in place of the descriptor: an image's decoder, a
// timeline of files, the zeros a plan reads in place of an image.
struct ring_source {
  virtual ~ring_source() = default;
  // Up to `count` bytes of the input's audio, fewer only at its end. Ends
  // the process on a fault of its own.
  virtual std::size_t decode(unsigned char* into, std::size_t count) = 0;
};

// The input seen as a stream of whole frames. `bytes_left` stops the
// stream where a WAVE input's data chunk ends; bytes after it are never
// read as audio. Offsets count the bytes read from the input.
struct frame_reader {
  int fd = -1;
  std::uint64_t bytes_left = NO_BYTE_LIMIT;
  std::uint64_t frames_read = 0;
  // The frame just read, in the ring, and its offset; valid until the
  // next read.
  const unsigned char* frame = nullptr;
  std::uint64_t frame_offset = 0;
  std::uint64_t consumed = 0;  // the next byte to use
  std::uint64_t filled = 0;    // the bytes read so far
  bool input_ended = false;
  bool regular_file = false;  // a short read is its end
  unsigned char* ring = nullptr;  // ring_bytes, twice
  std::size_t block_bytes = PLAIN_BLOCK_BYTES;  // read at once
  std::size_t ring_bytes = RING_BLOCKS * PLAIN_BLOCK_BYTES;
  // Told before each block is read, with the offset it will land at, so
  // that bytes still to be written from the ring can be kept first.
  void (*before_refill)(void* watcher, std::uint64_t offset) = nullptr;
  void* refill_watcher = nullptr;
  // Told once `blocks_to_tick` more blocks are read (it counts down, and
  // the hook sets it again), to show how far a long run has come.
  void (*on_blocks)(frame_reader& reader) = nullptr;
  std::uint32_t blocks_to_tick = 0;
  // When set, the ring is filled from it instead of the descriptor.
  ring_source* source = nullptr;
};

// Reads `fd` from now on in blocks of `block_bytes` (a whole number of
// pages): maps the ring. False when it cannot be mapped.
bool start_reading(frame_reader& reader, int fd,
                   std::size_t block_bytes = PLAIN_BLOCK_BYTES);
// Unmaps the ring; the descriptor stays open.
void stop_reading(frame_reader& reader);

// The ring's bytes at `offset`, in one piece for up to ring_bytes bytes;
// valid while the offset is no more than two blocks behind the input.
const unsigned char* ring_at(const frame_reader& reader, std::uint64_t offset);

// Copies the next `count` bytes (at most two blocks) into `into`; false
// when the input ends first. For the header probe.
bool take_bytes(frame_reader& reader, unsigned char* into, std::size_t count);

// Copies up to `count` bytes (at most a block) from the start of the
// input into `into` without taking them; fewer when the input is shorter.
// For the format probe, which must leave every byte to be read as audio.
std::size_t peek_start(frame_reader& reader, unsigned char* into, std::size_t count);

// From now on the ring holds what `source` gives, from offset 0: the
// bytes read so far were the encoded stream's, and are the decoder's now.
void read_decoded(frame_reader& reader, ring_source* source);

// How many whole frames can be taken now without reading: those in the
// ring already, within the data chunk.
std::uint64_t frames_ready(const frame_reader& reader);
// Takes the next `count` of them at once, as `count` reads would; the last
// becomes reader.frame.
void take_ready_frames(frame_reader& reader, std::uint64_t count);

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
