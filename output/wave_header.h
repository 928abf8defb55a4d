// The 44-byte PCM WAVE header of WAV-mode output files: building it, and the
// two header steps of each output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr std::size_t WAVE_HEADER_BYTES = 44;

// Sizes that do not fit the header's 32-bit fields are written as this
// value, which readers take as "unknown, read to the end of the file".
constexpr std::uint32_t OVERSIZE_FIELD = 0xFFFFFFFFu;

// The header exactly as it is stored in a file, every field little-endian.
struct wave_header {
  unsigned char bytes[WAVE_HEADER_BYTES];
};

// Builds a header for 16-bit stereo PCM at 44,100 Hz holding `data_bytes`
// bytes of frames. A count of 0 gives the placeholder.
void fill_wave_header(wave_header& header, std::uint64_t data_bytes);

// The end of an output file in WAV mode, once its audio is written: the
// final sizes over the placeholder at the start of the file `fd`. Ends the
// process if the header cannot be written.
void write_final_header(int fd, std::uint64_t data_bytes);
