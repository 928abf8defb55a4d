// Output file names: the base name followed by a serial number of at least
// three digits, "base.001" in raw mode and "base001.wav" in WAV mode, as
// the kind's row (output/output_kind.h) spells them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/output_kind.h"

// The longest base name that WAV mode accepts, in bytes.
constexpr std::size_t MAX_WAV_BASE_CHARS = 5;

// True when `base` may be used in WAV mode (at most MAX_WAV_BASE_CHARS
// bytes, drive and directory parts included).
bool wav_base_fits(const std::string& base);
// Why `base` does not fit, as the cause line after the refusal says it:
// its length, and when its name alone would fit, the --dir that keeps the
// folder out of the count.
std::string wav_base_cause(const std::string& base);

// The name of output file `number` (from 1): "base.001", "base001.wav" or
// "base001.flac". Numbers never wrap.
std::string output_name(const std::string& base, std::uint64_t number, output_form form);

// True when `name` is an output name for `base`, for some number.
bool is_output_name(const std::string& name, const std::string& base, output_form form);
