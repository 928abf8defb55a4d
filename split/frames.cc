#include "split/frames.h"

#include <cstring>

#include "split/failure.h"

// The run has one thread, so the stream locks that fread and fwrite take on
// every frame buy nothing; glibc has unlocked forms of both.
#if defined(__GLIBC__)
#define read_block fread_unlocked
#define write_block fwrite_unlocked
#else
#define read_block std::fread
#define write_block std::fwrite
#endif

void start_split(split_state& state) {
  state.in_silence = true;
  state.end_of_input = false;
  state.data_bytes = 0;
  state.carried_bytes = 0;
  std::memset(state.zero_frame, 0, FRAME_BYTES);
}

void carry_into_next_frame(split_state& state, const unsigned char* bytes,
                           std::size_t count) {
  std::memcpy(state.frame, bytes, count);
  state.carried_bytes = count;
}

bool is_silent_frame(const unsigned char* frame,
                     const unsigned char* zero_frame) {
  // Audio almost never starts a frame with a zero byte, so most frames are
  // decided by the first byte without touching the rest.
  return frame[0] == 0 && std::memcmp(frame, zero_frame, FRAME_BYTES) == 0;
}

// Fills state.frame with the next whole frame. False at the end of the
// input, where a remainder shorter than a frame is dropped.
static bool read_frame(std::FILE* in, split_state& state) {
  std::size_t wanted = FRAME_BYTES - state.carried_bytes;
  std::size_t got = read_block(state.frame + state.carried_bytes, 1, wanted, in);
  state.carried_bytes = 0;
  if (got == wanted) return true;
  // A short read is the end of the input only if the input really ended;
  // an I/O error would otherwise pass for a complete run with audio lost.
  if (std::ferror(in)) fail("read fails\n");
  return false;
}

static void write_frame(std::FILE* out, const unsigned char* frame,
                        split_state& state) {
  if (write_block(frame, 1, FRAME_BYTES, out) != FRAME_BYTES)
    fail("write fails\n");
  state.data_bytes += FRAME_BYTES;
}

void copy_until_silence(std::FILE* in, std::FILE* out, split_state& state) {
  while (read_frame(in, state)) {
    if (is_silent_frame(state.frame, state.zero_frame)) {
      if (state.in_silence) continue;
      state.in_silence = true;
      return;
    }
    write_frame(out, state.frame, state);
    state.in_silence = false;
  }
  state.end_of_input = true;
}

void append_silence(std::FILE* out, long frames, split_state& state) {
  for (long i = 0; i < frames; ++i) write_frame(out, state.zero_frame, state);
}
