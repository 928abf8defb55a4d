#include "split/frames.h"

#include <cstring>

#include "split/failure.h"

// The run has one thread, so the stream locks that fread takes on every
// frame buy nothing; glibc has an unlocked form.
#if defined(__GLIBC__)
#define read_block fread_unlocked
#else
#define read_block std::fread
#endif

static const unsigned char ZERO_FRAME[FRAME_BYTES] = {};

const unsigned char* zero_frame() { return ZERO_FRAME; }

void carry_into_next_frame(frame_reader& reader, const unsigned char* bytes,
                           std::size_t count) {
  std::memcpy(reader.block, bytes, count);
  reader.block_used = 0;
  reader.block_filled = count;
}

// Reads the next block; false when the input has ended.
static bool refill(frame_reader& reader) {
  reader.block_used = 0;
  reader.block_filled = 0;
  if (reader.input_ended) return false;
  reader.block_filled = read_block(reader.block, 1, READ_BLOCK_BYTES, reader.in);
  reader.input_ended = reader.block_filled < READ_BLOCK_BYTES;
  // A short block is the end of the input only if the input really ended;
  // an I/O error would otherwise pass for a complete run with audio lost.
  if (reader.block_filled < READ_BLOCK_BYTES && std::ferror(reader.in))
    fail("read fails\n");
  return reader.block_filled != 0;
}

bool read_frame(frame_reader& reader) {
  if (reader.bytes_left < FRAME_BYTES) return false;
  const std::size_t ready = reader.block_filled - reader.block_used;
  if (ready >= FRAME_BYTES) {
    reader.frame = reader.block + reader.block_used;
    reader.block_used += FRAME_BYTES;
  } else {
    std::memcpy(reader.straddling, reader.block + reader.block_used, ready);
    const std::size_t rest = FRAME_BYTES - ready;
    // A remainder shorter than a frame at the end is dropped.
    if (!refill(reader) || reader.block_filled < rest) return false;
    std::memcpy(reader.straddling + ready, reader.block, rest);
    reader.block_used = rest;
    reader.frame = reader.straddling;
  }
  if (reader.bytes_left != NO_BYTE_LIMIT) reader.bytes_left -= FRAME_BYTES;
  ++reader.frames_read;
  return true;
}

bool is_silent_frame(const unsigned char* frame) {
  // Audio almost never starts a frame with a zero byte, so most frames are
  // decided by the first byte without touching the rest.
  return frame[0] == 0 && std::memcmp(frame, ZERO_FRAME, FRAME_BYTES) == 0;
}

static int sample_at(const unsigned char* frame, std::size_t index, bool big_endian) {
  const unsigned low = frame[2 * index + (big_endian ? 1 : 0)];
  const unsigned high = frame[2 * index + (big_endian ? 0 : 1)];
  return static_cast<std::int16_t>(low | high << 8);
}

bool is_quiet_frame(const unsigned char* frame, int threshold, bool big_endian) {
  if (threshold == 0) return is_silent_frame(frame);
  // The top threshold means every frame: -32768 is no louder a sample
  // than 32767, however the range is written.
  if (threshold >= 32767) return true;
  // sample + threshold lies in 0..2*threshold exactly when the sample is
  // within the threshold; the first sample turns most audio away.
  const unsigned span = 2u * static_cast<unsigned>(threshold);
  if (static_cast<unsigned>(sample_at(frame, 0, big_endian) + threshold) > span) return false;
  unsigned outside = 0;
  for (std::size_t i = 1; i < SAMPLES_PER_FRAME; ++i)
    outside |= static_cast<unsigned>(sample_at(frame, i, big_endian) + threshold) > span;
  return outside == 0;
}
