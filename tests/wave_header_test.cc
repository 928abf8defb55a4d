// The WAVE header builder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/wave_header.h"

namespace {

// Assembles four bytes least significant first. The top byte is cast before its shift because a
// value of 0x80 or more, promoted to int, would reach the sign bit.
std::uint32_t field32(const wave_header& h, int at) {
  return h.bytes[at] | h.bytes[at + 1] << 8 | h.bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(h.bytes[at + 3]) << 24;
}

TEST(FillWaveHeader, PlaceholderBytesExactly) {
  // RIFF, 36, "WAVEfmt ", 16, PCM, 2 channels, 44100, 176400, 4, 16, data, 0
  const unsigned char expected[WAVE_HEADER_BYTES] = {
      'R', 'I', 'F', 'F', 0x24, 0x00, 0x00, 0x00, 'W', 'A', 'V',
      'E', 'f', 'm', 't', ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
      0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10, 0xB1, 0x02, 0x00, 0x04,
      0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0x00, 0x00, 0x00, 0x00};
  wave_header header;
  // The nonzero fill makes any byte the builder leaves unwritten fail the comparison, including
  // those expected to be zero.
  std::memset(header.bytes, 0xEE, sizeof header.bytes);
  fill_wave_header(header, 0);
  EXPECT_EQ(std::memcmp(header.bytes, expected, WAVE_HEADER_BYTES), 0);
}

TEST(FillWaveHeader, SizesAndTheirLimit) {
  struct size_case {
    std::uint64_t data_bytes;
    std::uint32_t riff_size;
    std::uint32_t data_size;
  };
  // Each size saturates at 0xFFFFFFFF on its own. 1826091 * 2352 is 4294966032, and adding 36
  // still fits in 32 bits. With 0xFFFFFFFF - 10 the data size fits, but adding 36 overflows, so
  // only the RIFF size saturates.
  const std::vector<size_case> cases = {
      {102 * 2352, 102 * 2352 + 36, 102 * 2352},
      {1826091ull * 2352, 1826091u * 2352 + 36, 1826091u * 2352},  // largest that fits
      {1826092ull * 2352, 0xFFFFFFFFu, 0xFFFFFFFFu},              // one frame more
      {0xFFFFFFFFull - 10, 0xFFFFFFFFu, 0xFFFFFFFFu - 10},
      {0x100000000ull + 5, 0xFFFFFFFFu, 0xFFFFFFFFu},  // no wrap to a small size
  };
  for (const auto& c : cases) {
    wave_header header;
    fill_wave_header(header, c.data_bytes);
    EXPECT_EQ(field32(header, 4), c.riff_size) << c.data_bytes;
    EXPECT_EQ(field32(header, 40), c.data_size) << c.data_bytes;
    // The sample rate must stay intact even when the sizes saturate.
    EXPECT_EQ(field32(header, 24), 44100u);
  }
}

}  // namespace
