// Times the renumbering of FLAC pieces' frames (number_piece), as the
// encoders do it for every piece but a file's first: one piece of
// music-like audio encoded at level 5, then numbered again and again for
// places further on in a file. Prints the frames' bytes renumbered per
// second of CPU.
//   renumber_speed [ROUNDS]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "flac/flac_stitch.h"

namespace {

double cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A few tones and some noise, so that the frames are of music's size.
std::vector<unsigned char> music_like(std::size_t pairs) {
  std::vector<unsigned char> pcm(pairs * 4);
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < pairs; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / 44100.0;
    const double value = 6000.0 * std::sin(2 * 3.14159265358979 * 220.0 * t) +
                         3000.0 * std::sin(2 * 3.14159265358979 * 331.0 * t) +
                         static_cast<double>(noise >> 22) - 512.0;
    for (int channel = 0; channel < 2; ++channel) {
      const int sample = static_cast<int>(channel == 0 ? value : 0.8 * value);
      pcm[4 * i + 2 * channel] = static_cast<unsigned char>(sample & 0xFF);
      pcm[4 * i + 2 * channel + 1] = static_cast<unsigned char>((sample >> 8) & 0xFF);
    }
  }
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int level = 5;
  const std::size_t pairs = std::size_t{flac_piece_blocks(level)} * flac_block_samples(level);
  const std::vector<unsigned char> pcm = music_like(pairs);
  flac_piece encoded;
  if (!encode_piece(level, pcm.data(), pcm.size(), encoded)) return 1;
  const std::size_t bytes = encoded.bytes.size();
  const double start = cpu_seconds();
  std::uint64_t sum = 0;
  for (int i = 0; i < rounds; ++i) {
    flac_piece piece = encoded;
    // Places from the second piece on, past the numbers of one coded byte.
    if (!number_piece(piece, std::uint64_t{flac_piece_blocks(level)} * (1 + i % 300))) return 1;
    sum += piece.frame_ends.size();
  }
  const double seconds = cpu_seconds() - start;
  // The copies of the piece alone, to take away.
  const double copy_start = cpu_seconds();
  for (int i = 0; i < rounds; ++i) {
    flac_piece piece = encoded;
    sum += piece.bytes[i % bytes];
  }
  const double copying = cpu_seconds() - copy_start;
  std::printf("%zu frames, %zu bytes a piece, %d rounds: %.0f MB/s renumbered (%llu)\n",
              encoded.frame_ends.size(), bytes, rounds,
              static_cast<double>(bytes) * rounds / (seconds - copying) / 1e6,
              static_cast<unsigned long long>(sum % 10));
  return 0;
}
