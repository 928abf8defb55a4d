#include "output/wave_header.h"

#include <unistd.h>

#include <cstring>

#include "base/failure.h"

namespace {

constexpr std::uint32_t SAMPLE_RATE = 44100;
constexpr std::uint16_t CHANNELS = 2;
constexpr std::uint16_t BITS_PER_SAMPLE = 16;
// 2 channels * 16 bits / 8 = 4 bytes for a sample pair, which makes BYTE_RATE 44,100 * 4 =
// 176,400.
constexpr std::uint16_t BLOCK_ALIGN = CHANNELS * BITS_PER_SAMPLE / 8;
constexpr std::uint32_t BYTE_RATE = SAMPLE_RATE * BLOCK_ALIGN;
constexpr std::uint32_t FORMAT_CHUNK_BYTES = 16;
constexpr std::uint16_t FORMAT_PCM = 1;
// The RIFF size counts everything after its own field: the header's
// remaining 36 bytes and the data.
constexpr std::uint64_t RIFF_OVERHEAD = WAVE_HEADER_BYTES - 8;

void put_tag(unsigned char* at, const char* tag, std::size_t length) {
  std::memcpy(at, tag, length);
}

void put_u16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
  at[2] = static_cast<unsigned char>(value >> 16);
  at[3] = static_cast<unsigned char>(value >> 24);
}

// The two size fields are capped separately: 4,294,967,260 data bytes still fit their own field,
// while the RIFF size, 36 more, becomes OVERSIZE_FIELD.
std::uint32_t size_field(std::uint64_t size) {
  return size > OVERSIZE_FIELD ? OVERSIZE_FIELD : static_cast<std::uint32_t>(size);
}

}  // namespace

void fill_wave_header(wave_header& header, std::uint64_t data_bytes) {
  unsigned char* b = header.bytes;
  put_tag(b + 0, "RIFF", 4);
  put_u32(b + 4, size_field(data_bytes + RIFF_OVERHEAD));
  put_tag(b + 8, "WAVEfmt ", 8);
  put_u32(b + 16, FORMAT_CHUNK_BYTES);
  put_u16(b + 20, FORMAT_PCM);
  put_u16(b + 22, CHANNELS);
  put_u32(b + 24, SAMPLE_RATE);
  put_u32(b + 28, BYTE_RATE);
  put_u16(b + 32, BLOCK_ALIGN);
  put_u16(b + 34, BITS_PER_SAMPLE);
  put_tag(b + 36, "data", 4);
  put_u32(b + 40, size_field(data_bytes));
}

void write_final_header(int fd, std::uint64_t data_bytes) {
  wave_header header;
  fill_wave_header(header, data_bytes);
  // pwrite takes its own offset, so the descriptor's position stays put; a short count fails just
  // as -1 does.
  if (pwrite(fd, header.bytes, WAVE_HEADER_BYTES, 0) != static_cast<ssize_t>(WAVE_HEADER_BYTES))
    fail_write();
}
