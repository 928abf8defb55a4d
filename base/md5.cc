#include "base/md5.h"

#include <algorithm>
#include <cstring>

namespace {

// The per-round shifts and the sine-derived constants of RFC 1321.
const unsigned SHIFTS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
const std::uint32_t CONSTANTS[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

std::uint32_t rotate(std::uint32_t x, unsigned by) { return x << by | x >> (32 - by); }

}  // namespace

md5_sum::md5_sum() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void md5_sum::add_block(const unsigned char* block) {
  std::uint32_t words[16];
  for (int i = 0; i < 16; ++i)
    words[i] = static_cast<std::uint32_t>(block[4 * i]) |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 3]) << 24;
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // One step of a round: the four words move on by one. Each round is its
  // own loop, unrolled, so that the shifts and words are constants and no
  // step asks which round it is in: the sum is the image check's pace, and
  // a pipe's FLAC files'. Each step waits for the last one's `b`: what does
  // not depend on it (the constant, the word, and in the second round the
  // part of the function without `b`) is added to `a` first, and the
  // functions are written so that `b` meets as few operations as it can.
  const auto step = [&](std::uint32_t early, std::uint32_t f, unsigned i) {
    const std::uint32_t next = d;
    d = c;
    c = b;
    b = b + rotate(early + f, SHIFTS[i]);
    a = next;
  };
#pragma GCC unroll 16
  for (unsigned i = 0; i < 16; ++i) step(a + CONSTANTS[i] + words[i], d ^ (b & (c ^ d)), i);
#pragma GCC unroll 16
  for (unsigned i = 16; i < 32; ++i)
    step(a + CONSTANTS[i] + words[(5 * i + 1) % 16] + (~d & c), d & b, i);
#pragma GCC unroll 16
  for (unsigned i = 32; i < 48; ++i) step(a + CONSTANTS[i] + words[(3 * i + 5) % 16], b ^ (c ^ d), i);
#pragma GCC unroll 16
  for (unsigned i = 48; i < 64; ++i) step(a + CONSTANTS[i] + words[7 * i % 16], c ^ (b | ~d), i);
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void md5_sum::add(const unsigned char* bytes, std::size_t count) {
  length_ += count;
  // Whole blocks straight from the caller's bytes, once none is partly
  // held.
  if (in_block_ == 0)
    for (; count >= 64; bytes += 64, count -= 64) add_block(bytes);
  while (count > 0) {
    const std::size_t step = std::min<std::size_t>(count, 64 - in_block_);
    std::memcpy(block_ + in_block_, bytes, step);
    in_block_ += step;
    bytes += step;
    count -= step;
    if (in_block_ == 64) {
      add_block(block_);
      in_block_ = 0;
    }
  }
}

void md5_sum::finish(unsigned char digest[16]) {
  const std::uint64_t bits = length_ * 8;
  const unsigned char one = 0x80, zero = 0;
  add(&one, 1);
  while (in_block_ != 56) add(&zero, 1);
  unsigned char size[8];
  for (int i = 0; i < 8; ++i) size[i] = static_cast<unsigned char>(bits >> (8 * i));
  add(size, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(state_[i / 4] >> (8 * (i % 4)));
}
