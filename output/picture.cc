#include "output/picture.h"

namespace {

const char PNG_SIGNATURE[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};

std::uint32_t big_endian(const std::string& bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// PNG: the signature, then IHDR (width, height, bit depth, colour type)
// as the first chunk; a palette image's colours are its PLTE entries.
bool read_png(const std::string& bytes, flac_picture& picture) {
  if (bytes.size() < 33 || bytes.compare(0, 8, PNG_SIGNATURE, 8) != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return false;
  picture.width = big_endian(bytes, 16, 4);
  picture.height = big_endian(bytes, 20, 4);
  const std::uint32_t bits = static_cast<unsigned char>(bytes[24]);
  const unsigned char colour_type = static_cast<unsigned char>(bytes[25]);
  const std::uint32_t channels[7] = {1, 0, 3, 0, 2, 0, 4};
  if (colour_type == 3) {
    // A palette's entries are 8-bit RGB, whatever the index width.
    picture.depth = 24;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
      const std::uint32_t length = big_endian(bytes, at, 4);
      if (bytes.compare(at + 4, 4, "PLTE") == 0) picture.colors = length / 3;
      if (length > bytes.size() - at - 12) break;
      at += 12 + length;
    }
  } else if (colour_type > 6 || channels[colour_type] == 0) {
    return false;
  } else {
    picture.depth = bits * channels[colour_type];
  }
  picture.mime = "image/png";
  return picture.width != 0 && picture.height != 0;
}

// JPEG: SOI, then marker segments up to the first start of frame (SOF0
// to SOF15 but DHT, JPG and DAC), which gives precision, height, width
// and components.
bool read_jpeg(const std::string& bytes, flac_picture& picture) {
  if (bytes.size() < 4 || bytes.compare(0, 3, "\xFF\xD8\xFF", 3) != 0) return false;
  for (std::size_t at = 2; at + 4 <= bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return false;
    const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill bytes before a marker
      ++at;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // no frame before the scan
    const std::uint32_t length = big_endian(bytes, at + 2, 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame && length >= 8 && at + 10 <= bytes.size()) {
      picture.height = big_endian(bytes, at + 5, 2);
      picture.width = big_endian(bytes, at + 7, 2);
      picture.depth = static_cast<unsigned char>(bytes[at + 4]) *
                      static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 9]));
      picture.mime = "image/jpeg";
      return picture.width != 0 && picture.height != 0;
    }
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

}  // namespace

bool read_picture(const std::string& bytes, flac_picture& picture) {
  picture = flac_picture();
  if (bytes.size() > MAX_PICTURE_BYTES || !(read_png(bytes, picture) || read_jpeg(bytes, picture)))
    return false;
  picture.data = bytes;
  return true;
}
