// The run driver: reads the command line, opens the input and makes one
// output file after the other until the input is used up.
#pragma once

#include <cstddef>

// Both streams are fully buffered with buffers of this size.
constexpr std::size_t STREAM_BUFFER_BYTES = 20480;

// The largest number of silent frames that may be added to each file.
constexpr long MAX_SILENCE_FRAMES = 32767;

// What arguments 3 and 4 ask for. They may stand in either order: one that
// starts with "W" or "w" selects WAV mode, a number gives the count.
struct run_settings {
  bool wav_mode = false;
  long long silence_frames = 0;         // the count as typed
  const char* count_argument = nullptr; // where the count came from
};

// The decimal value at the start of `text`: leading blanks and tabs, one
// optional sign, then digits up to the first non-digit. No digits gives 0.
// Values too large for any count are held at a large bound, not wrapped.
long long parse_decimal(const char* text);

// Reads WAV mode and the added-silence count from the arguments after the
// input and base name. `extra` points at argument 3 and holds `count` of
// them (0 to 2 are looked at).
run_settings read_settings(char* const* extra, int count);

// Runs the whole split for a command line and gives the exit status: 0 for
// a complete run (and for the usage text). Every failure ends the process
// with status 255 from where it happens.
int split_run(int argc, char** argv);
