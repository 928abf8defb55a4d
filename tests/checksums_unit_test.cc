// Unit tests of the CRC-32: the folded and table ways against the
// polynomial worked bit by bit, at every length around their edges, and
// carried on across calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/checksums.h"

namespace {

std::uint32_t crc_bit_by_bit(const std::vector<unsigned char>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

TEST(Crc32, EqualsThePolynomialAtEveryLength) {
  std::mt19937 random(5);
  for (std::size_t length : {0, 1, 7, 8, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 2352, 4704,
                             20480, 20481}) {
    std::vector<unsigned char> bytes(length);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    EXPECT_EQ(crc32_update(0, bytes.data(), bytes.size()), crc_bit_by_bit(bytes)) << length;
    // In two pieces, cut anywhere.
    const std::size_t cut = length / 3;
    const std::uint32_t first = crc32_update(0, bytes.data(), cut);
    EXPECT_EQ(crc32_update(first, bytes.data() + cut, length - cut), crc_bit_by_bit(bytes))
        << length;
  }
  // The check value of the polynomial.
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(crc32_update(0, digits, 9), 0xCBF43926u);
}

}  // namespace
