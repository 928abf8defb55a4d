// The 44-byte PCM WAVE header of WAV mode: building it, recognising one at
// the start of the input, and the two header steps of each output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "split/frames.h"

constexpr std::size_t WAVE_HEADER_BYTES = 44;

// Sizes that do not fit the header's 32-bit fields are written as this
// value, which readers take as "unknown, read to the end of the file".
constexpr std::uint32_t OVERSIZE_FIELD = 0xFFFFFFFFu;

// The header exactly as it is stored in a file, every field little-endian.
struct wave_header {
  unsigned char bytes[WAVE_HEADER_BYTES];
};

// Builds a header for 16-bit stereo PCM at 44,100 Hz holding `data_bytes`
// bytes of frames. A count of 0 gives the placeholder written before the
// first frame.
void fill_wave_header(wave_header& header, std::uint64_t data_bytes);

// True when `header` starts with "RIFF" and has "WAVEfmt " at byte 8; the
// rest is not looked at.
bool is_wave_header(const wave_header& header);

// Reads up to WAVE_HEADER_BYTES bytes from `in` into `header` and stores how
// many arrived in `bytes_read`. Gives 1 if they form a WAVE header, else 0.
// Ends the process on a read error.
int read_wave_header(wave_header& header, std::FILE* in,
                     std::size_t& bytes_read);

// The start of an output file in WAV mode: on the first file only, probes
// the input for a header and skips it; bytes that are not a header are kept
// and read again as audio, so this works on pipes too. Then writes the
// placeholder header.
void start_wave_file(std::FILE* in, std::FILE* out, wave_header& header,
                     split_state& state, bool probe_input);

// The end of an output file in WAV mode: writes the final sizes over the
// placeholder. Ends the process if the audio or the header cannot be
// written.
void finish_wave_file(std::FILE* out, wave_header& header,
                      std::uint64_t data_bytes);
