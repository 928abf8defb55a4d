// The frame stream: reading whole CD-audio frames, the silence test, copying
// audio up to the next split point, and the silence added to each file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One frame is 1/75 s of 16-bit stereo PCM at 44,100 Hz: 588 sample pairs.
constexpr std::size_t FRAME_BYTES = 2352;

// The splitter's state for the whole run. `in_silence` and `end_of_input`
// carry from one output file to the next; `data_bytes` belongs to the
// current file and is reset by the caller when a file is created.
struct split_state {
  bool in_silence = true;    // nothing written since the last split
  bool end_of_input = false; // no whole frame is left; the run ends
  std::uint64_t data_bytes = 0;

  // Bytes already taken from the input that the next frame starts with
  // (the bytes of a header probe that found no header).
  std::size_t carried_bytes = 0;
  unsigned char frame[FRAME_BYTES];
  unsigned char zero_frame[FRAME_BYTES];
};

// Prepares `state` for a new run: flags, counts and the zero frame.
void start_split(split_state& state);

// Makes `bytes` the start of the next frame read, as if they had not been
// read yet. At most FRAME_BYTES - 1 bytes.
void carry_into_next_frame(split_state& state, const unsigned char* bytes,
                           std::size_t count);

// True when all FRAME_BYTES bytes of `frame` are zero.
bool is_silent_frame(const unsigned char* frame,
                     const unsigned char* zero_frame);

// Copies frames from `in` to `out` until a silent frame follows audio (the
// current file ends there) or no whole frame is left (sets end_of_input).
// Silent frames are never written. Ends the process on a failed read or
// write.
void copy_until_silence(std::FILE* in, std::FILE* out, split_state& state);

// Writes `frames` zero frames to `out`. Ends the process on a failed write.
void append_silence(std::FILE* out, long frames, split_state& state);
