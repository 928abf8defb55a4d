// What a correct split looks like, worked out independently of the tool:
// the frames of each output file and the headers WAV mode must write. Used
// by the end-to-end tests and by the fuzz target of the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

constexpr std::size_t FRAME = 2352;

// The little-endian 32-bit number at `at` in `bytes`.
std::uint32_t le32(const std::string& bytes, std::size_t at);
// A 44-byte PCM WAVE header as another program might have written it.
std::string foreign_header(std::uint16_t channels, std::uint16_t bits,
                           std::uint32_t rate, std::uint32_t data_bytes);
// The header mutecut writes for `data_bytes` bytes of 44.1 kHz stereo.
std::string our_header(std::uint32_t data_bytes);

// What a split of `input` must give, worked out frame by frame: the audio
// frames of each output file in order (without header or added silence),
// and whether a WAVE header at the start is skipped (WAV mode only).
struct expected_split {
  std::vector<std::string> files;
  bool header_skipped = false;
};
expected_split expect_split(const std::string& input, bool wav_mode);

// The name of output file `number` for `base`.
std::string output_name(const std::string& base, bool wav_mode, int number);

}  // namespace test
