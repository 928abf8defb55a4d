// CD time: positions and lengths in frames of 1/75 s, written as
// minutes, seconds and frames, as listings and cue sheets show them.
#pragma once

#include <cstdint>
#include <string>

#include "base/cd_audio.h"

// `frames` as M:SS:FF, the minutes at least `minute_digits` wide; minutes
// grow past any width.
std::string cd_time(std::uint64_t frames, int minute_digits = 1);

// A position as a cue sheet writes it, MM:SS:FF (minutes grow past 99).
std::string cue_position(std::uint64_t frames);
