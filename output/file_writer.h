// Writing an output file in whole blocks of the input's block size with plain
// system calls: bytes that lie in one piece in the input's ring are written
// from there, and only what does not (a header, added silence, frames held
// or swapped) is copied into the file's own block first. Every write is
// checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/frames.h"

struct file_writer {
  int fd = -1;
  const frame_reader* source = nullptr;  // whose ring input bytes lie in
  unsigned char* block = nullptr;        // source->block_bytes, the caller's
  std::size_t in_block = 0;
  // Input bytes not written yet, still in the ring: [from, from + count).
  std::uint64_t pending_from = 0;
  std::size_t pending = 0;
};

// Bytes of the input's ring at `offset`, as the file's next bytes.
void write_input_bytes(file_writer& out, std::uint64_t offset, std::size_t count);
// Any other bytes, as the file's next bytes.
void write_other_bytes(file_writer& out, const unsigned char* bytes, std::size_t count);
// Writes out what is left. False when a write fails.
bool flush_writer(file_writer& out);

// Has the reader keep `out`'s bytes safe before it reads over them in its
// ring; `out` = nullptr ends that.
void watch_reader(frame_reader& reader, file_writer* out);
