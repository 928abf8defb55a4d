#include "tests/model.h"

#include <cstdio>

namespace test {

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

std::string foreign_header(std::uint16_t channels, std::uint16_t bits,
                           std::uint32_t rate, std::uint32_t data_bytes) {
  auto u16 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  auto u32 = [&](std::uint32_t v) { return u16(v) + u16(v >> 16); };
  const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
  return "RIFF" + u32(data_bytes + 36) + "WAVEfmt " + u32(16) + u16(1) +
         u16(channels) + u32(rate) + u32(rate * align) + u16(align) +
         u16(bits) + "data" + u32(data_bytes);
}

std::string our_header(std::uint32_t data_bytes) {
  return foreign_header(2, 16, 44100, data_bytes);
}

expected_split expect_split(const std::string& input, bool wav_mode) {
  expected_split expected;
  std::size_t at = 0;
  if (wav_mode && input.size() >= 44 && input.compare(0, 4, "RIFF") == 0 &&
      input.compare(8, 8, "WAVEfmt ") == 0) {
    expected.header_skipped = true;
    at = 44;
  }
  expected.files.push_back("");
  bool in_silence = true;
  for (; at + FRAME <= input.size(); at += FRAME) {
    const bool silent = input.find_first_not_of('\0', at) >= at + FRAME;
    if (!silent) {
      expected.files.back().append(input, at, FRAME);
      in_silence = false;
    } else if (!in_silence) {
      expected.files.push_back("");
      in_silence = true;
    }
  }
  return expected;
}

std::string output_name(const std::string& base, bool wav_mode, int number) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%03d", number);
  return wav_mode ? base + serial + ".wav" : base + "." + serial;
}

}  // namespace test
