// SHA-1 on the examples of FIPS 180 and on lengths around the padding's
// one-block and two-block edges, against Python's hashlib.
#include <gtest/gtest.h>

#include <string>

#include "base/sha1.h"
#include "tests/digest_hex.h"

namespace {

std::string hex_sha1(const std::string& text) {
  unsigned char digest[20];
  sha1_digest(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return digest_hex(digest, sizeof digest);
}

TEST(Sha1, Fips180Examples) {
  const std::pair<std::string, const char*> vectors[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto& [text, digest] : vectors) EXPECT_EQ(hex_sha1(text), digest) << text.size();
}

// python3 -c "import hashlib; print(hashlib.sha1(b'x' * n).hexdigest())"
TEST(Sha1, LengthsAroundThePadding) {
  const std::pair<std::size_t, const char*> lengths[] = {
      {55, "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
      {56, "901305367c259952f4e7af8323f480d59f81335b"},
      {63, "0ddc4e0cccd9a12850deb5abb0853a4425559fec"},
      {64, "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
      {65, "78c741ddc482e4cdf8c474a0876347a0905b6233"},
      {119, "4300320394f7ee239bcdce7d3b8bcee173a0cd5c"},
      {120, "ceb2821639c4b6dcb10bce0e522ca2e608ce056d"},
      {800, "dd234614c7b05adaaecf2c3ba0cbb3d43fee0363"},
  };
  for (const auto& [length, digest] : lengths)
    EXPECT_EQ(hex_sha1(std::string(length, 'x')), digest) << length;
}

}  // namespace
