// MD5 (RFC 1321), for checking a WavPack image's audio against the sum it
// stores.
#pragma once

#include <cstddef>
#include <cstdint>

class md5_sum {
 public:
  md5_sum();
  void add(const unsigned char* bytes, std::size_t count);
  // The 16-byte digest; the sum takes no more bytes after it.
  void finish(unsigned char digest[16]);

 private:
  void add_block(const unsigned char* block);
  std::uint32_t state_[4];
  std::uint64_t length_ = 0;
  unsigned char block_[64];
  std::size_t in_block_ = 0;
};
