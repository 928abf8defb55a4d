// SHA-1 (FIPS 180-4), for the CTDB's table-of-contents ID, which is the
// SHA-1 of the disc's track offsets written in hex.
#pragma once

#include <cstddef>

// The 20-byte digest of the `count` bytes at `bytes`.
void sha1_digest(const unsigned char* bytes, std::size_t count, unsigned char digest[20]);
