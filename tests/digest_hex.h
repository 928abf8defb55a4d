// A digest's bytes in lower-case hex, as the published test vectors of
// the hash functions write them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

inline std::string digest_hex(const unsigned char* digest, std::size_t count) {
  std::string hex;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}
