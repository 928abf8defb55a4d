// The sizes of CD audio, and of the blocks a run reads and writes it in.
#pragma once

#include <cstddef>
#include <cstdint>

// One frame is 1/75 s of 16-bit stereo PCM at 44,100 Hz: 588 sample pairs.
constexpr std::size_t FRAME_BYTES = 2352;
constexpr std::size_t SAMPLES_PER_FRAME = FRAME_BYTES / 2;
constexpr std::uint64_t FRAMES_PER_SECOND = 75;

// The plain command line reads and writes in blocks of PLAIN_BLOCK_BYTES,
// as it always has, and its streams are buffered in blocks of that size; a
// run with any option uses LARGE_BLOCK_BYTES, which makes a twelfth of the
// system calls. Both are whole pages, as the input ring's mapping needs.
constexpr std::size_t PLAIN_BLOCK_BYTES = 20480;
constexpr std::size_t LARGE_BLOCK_BYTES = 262144;

// Puts each 16-bit sample of the `bytes` bytes at `from` into `into` with
// its two bytes the other way round; `into` may be `from` itself. Inline,
// as the loop it replaces was: it runs on every frame of a big-endian run.
inline void swap_sample_bytes(const unsigned char* from, unsigned char* into,
                              std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; i += 2) {
    const unsigned char first = from[i];
    into[i] = from[i + 1];
    into[i + 1] = first;
  }
}
