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
  std::memcpy(reader.frame, bytes, count);
  reader.carried_bytes = count;
}

bool read_frame(frame_reader& reader) {
  if (reader.bytes_left < FRAME_BYTES) return false;
  const std::size_t wanted = FRAME_BYTES - reader.carried_bytes;
  const std::size_t got =
      read_block(reader.frame + reader.carried_bytes, 1, wanted, reader.in);
  reader.carried_bytes = 0;
  if (got != wanted) {
    if (std::ferror(reader.in)) fail("read fails\n");
    return false;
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

static int sample_at(const unsigned char* frame, std::size_t index) {
  return static_cast<std::int16_t>(frame[2 * index] | frame[2 * index + 1] << 8);
}

bool is_quiet_frame(const unsigned char* frame, int threshold) {
  if (threshold == 0) return is_silent_frame(frame);
  // The top threshold means every frame: -32768 is no louder a sample
  // than 32767, however the range is written.
  if (threshold >= 32767) return true;
  // sample + threshold lies in 0..2*threshold exactly when the sample is
  // within the threshold; the first sample turns most audio away.
  const unsigned span = 2u * static_cast<unsigned>(threshold);
  if (static_cast<unsigned>(sample_at(frame, 0) + threshold) > span) return false;
  unsigned outside = 0;
  for (std::size_t i = 1; i < SAMPLES_PER_FRAME; ++i)
    outside |= static_cast<unsigned>(sample_at(frame, i) + threshold) > span;
  return outside == 0;
}
