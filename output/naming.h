// Output file names: the base name from the command line followed by a
// serial number of at least three digits, "base.001" in raw mode and
// "base001.wav" in WAV mode.
#pragma once

#include <cstdint>
#include <string>

// The longest base name that WAV mode accepts.
constexpr std::size_t MAX_WAV_BASE_CHARS = 5;

// True when `base` may be used in WAV mode (at most MAX_WAV_BASE_CHARS
// characters, drive and directory parts included).
bool wav_base_fits(const char* base);

// Writes the name for file number `counter` into `name` and advances the
// counter. The counter is 64 bits wide, so names never wrap or repeat.
// In WAV mode a base name that is too long ends the process.
void make_output_name(std::string& name, const char* base,
                      std::uint64_t& counter, bool wav_mode);
