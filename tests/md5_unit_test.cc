// The MD5 an image's audio is checked against, on the test suite of RFC
// 1321 and on input fed in pieces that straddle its 64-byte blocks.
#include <gtest/gtest.h>

#include <string>

#include "base/md5.h"
#include "tests/digest_hex.h"

namespace {

std::string hex_md5(const std::string& text, std::size_t piece) {
  md5_sum sum;
  for (std::size_t at = 0; at < text.size(); at += piece)
    sum.add(reinterpret_cast<const unsigned char*>(text.data()) + at,
            std::min(piece, text.size() - at));
  unsigned char digest[16];
  sum.finish(digest);
  return digest_hex(digest, sizeof digest);
}

TEST(Md5, Rfc1321TestSuiteInAnyPieces) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : vectors)
    for (std::size_t piece : {1, 7, 63, 64, 65, 1000}) EXPECT_EQ(hex_md5(text, piece), digest) << text;
}

// Many whole blocks at once, summed straight from the caller's bytes, and
// the same after a partial block.
TEST(Md5, AMillionAsInLargePieces) {
  const std::string text(1000000, 'a');
  for (std::size_t piece : {64, 4096, 4095, 65536 + 3, 1000000})
    EXPECT_EQ(hex_md5(text, piece), "7707d6ae4e027c70eea2a935c2296f21") << piece;
}

}  // namespace
