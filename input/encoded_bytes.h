// The bytes of an encoded input, as its decoders read them: by position
// from a regular file, or forward from a pipe after the probe's bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The encoded bytes of the input: a regular file read by position, so that
// several decoders can read it at once, or a pipe read forward after the
// bytes the probe has already taken from it. With `ahead_bytes` the file
// is read in blocks of that size, whatever the decoder asks for.
class encoded_bytes {
 public:
  encoded_bytes(int fd, bool regular, off_t start, std::uint64_t length, std::string taken,
                std::size_t ahead_bytes = 0);
  // Up to `count` bytes; 0 at the end. Ends the run on a read error.
  std::size_t read(unsigned char* into, std::size_t count);
  // Regular files only.
  bool seekable() const { return regular_; }
  bool seek(std::uint64_t position);
  std::uint64_t position() const { return position_; }
  std::uint64_t length() const { return length_; }
  bool at_end() const { return ended_; }

 private:
  int fd_;
  bool regular_;
  off_t start_;
  std::uint64_t length_;  // regular files
  std::string taken_;     // a pipe's bytes that the probe read
  std::uint64_t position_ = 0;
  bool ended_ = false;
  // Bytes read ahead of position_, and how many of them are used.
  std::size_t ahead_bytes_ = 0;
  std::vector<unsigned char> ahead_;
  std::size_t ahead_used_ = 0;
  // One read of up to `count` bytes at `at` (a pipe: its next bytes).
  std::size_t read_through(unsigned char* into, std::size_t count, std::uint64_t at);
};
