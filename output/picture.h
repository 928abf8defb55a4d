// A front cover for FLAC files: a JPEG or PNG file read whole, with the
// size and colour depth its own header gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct flac_picture {
  std::string mime;  // "image/jpeg" or "image/png"
  std::uint32_t width = 0, height = 0;
  std::uint32_t depth = 0;   // bits per pixel
  std::uint32_t colors = 0;  // entries of a PNG palette; 0 for other images
  std::string data;          // the file's bytes, as they are
};

// The largest picture taken: a FLAC metadata block's length is 24 bits,
// and the block's other fields need a few bytes of it.
constexpr std::size_t MAX_PICTURE_BYTES = (1u << 24) - 1 - 64;

// Reads `bytes` as a JPEG or PNG image into `picture`. False when it is
// neither, or its header does not give its size.
bool read_picture(const std::string& bytes, flac_picture& picture);
