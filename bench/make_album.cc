// Writes a synthetic album of raw CD audio: tracks of steady tones with
// digital silence between them, the kind of input mutecut splits.
//
// With DITHER the gaps hold samples of -DITHER..DITHER instead of zeros;
// with NOISE the tracks are quiet noise of -NOISE..NOISE instead of tones.
// LENGTH is seconds, or frames when it ends in "f".
//
//   make_album OUTPUT TRACKS LENGTH SILENT_FRAMES_BETWEEN [DITHER [NOISE]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int FRAME_BYTES = 2352;
constexpr int SAMPLES_PER_FRAME = FRAME_BYTES / 4;
constexpr int FRAMES_PER_SECOND = 75;

// Real recordings pass through zero all the time; here a zero sample is
// moved to 1 so that only the gaps hold zero samples, and a splitter that
// cuts at single zero samples (as sox's silence effect with a threshold of 0
// does) cuts at the same places as a frame splitter.
void put_sample(unsigned char* at, int value) {
  if (value == 0) value = 1;
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr,
                 "usage: %s OUTPUT TRACKS LENGTH SILENT_FRAMES [DITHER [NOISE]]\n",
                 argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const long tracks = std::atol(argv[2]);
  const std::string length = argv[3];
  const long frames_per_track = length.back() == 'f' ? std::atol(argv[3])
                                                     : std::atol(argv[3]) * FRAMES_PER_SECOND;
  const long silent_frames = std::atol(argv[4]);
  std::vector<unsigned char> frame(FRAME_BYTES);
  const int dither = argc >= 6 ? std::atoi(argv[5]) : 0;
  const int noise = argc == 7 ? std::atoi(argv[6]) : 0;
  unsigned random = 12345;
  std::vector<unsigned char> silence(FRAME_BYTES, 0);
  for (int s = 0; dither != 0 && s < FRAME_BYTES / 2; ++s) {
    const int value = s % (2 * dither + 1) - dither;  // -DITHER..DITHER in turn
    silence[2 * s] = static_cast<unsigned char>(value & 0xFF);
    silence[2 * s + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  }
  const double pi = std::acos(-1.0);
  long sample = 0;
  bool ok = true;
  for (long track = 0; track < tracks; ++track) {
    // A different pitch per track, left and right a fifth apart.
    const double pitch = 220.0 * (1.0 + 0.125 * static_cast<double>(track));
    for (long f = 0; f < frames_per_track; ++f) {
      for (int s = 0; s < SAMPLES_PER_FRAME; ++s, ++sample) {
        if (noise != 0) {
          for (int channel = 0; channel < 2; ++channel) {
            random = random * 1103515245u + 12345u;
            const int value = static_cast<int>(random >> 16) % (2 * noise + 1) - noise;
            put_sample(&frame[4 * s + 2 * channel], value);
          }
          continue;
        }
        const double t = static_cast<double>(sample) / 44100.0;
        put_sample(&frame[4 * s], static_cast<int>(8000 * std::sin(2 * pi * pitch * t)));
        put_sample(&frame[4 * s + 2], static_cast<int>(8000 * std::sin(3 * pi * pitch * t)));
      }
      ok = ok && std::fwrite(frame.data(), 1, FRAME_BYTES, out) == FRAME_BYTES;
    }
    if (track + 1 < tracks)
      for (long f = 0; f < silent_frames; ++f)
        ok = ok && std::fwrite(silence.data(), 1, FRAME_BYTES, out) == FRAME_BYTES;
  }
  if (std::fclose(out) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
