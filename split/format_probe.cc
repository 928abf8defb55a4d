#include "split/format_probe.h"

#include <cstdint>
#include <cstring>

namespace {

std::uint32_t be24(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) << 16 | static_cast<std::uint32_t>(at[1]) << 8 | at[2];
}

std::uint32_t le32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

bool starts_with(const unsigned char* start, std::size_t count, const char* marker) {
  const std::size_t length = std::strlen(marker);
  return count >= length && std::memcmp(start, marker, length) == 0;
}

// A WavPack block header: "wvpk", its size, a version this format has had.
bool is_wavpack(const unsigned char* s, std::size_t count) {
  if (count < 32 || !starts_with(s, count, "wvpk")) return false;
  const std::uint32_t size = le32(s + 4);
  const unsigned version = static_cast<unsigned>(s[8] | s[9] << 8);
  return size >= 24 && size <= 0x1000000 && version >= 0x402 && version <= 0x410;
}

// An MP4 file's first box: its size, then "ftyp" and a brand.
bool is_mp4(const unsigned char* s, std::size_t count) {
  if (count < 16 || std::memcmp(s + 4, "ftyp", 4) != 0) return false;
  const std::uint32_t size = static_cast<std::uint32_t>(s[0]) << 24 | be24(s + 1);
  return size >= 16 && size <= 4096 && size % 4 == 0;
}

// An ID3v2 tag's whole header: version 2 to 4, no undefined flag, a
// size of four 7-bit bytes.
bool is_id3(const unsigned char* s, std::size_t count) {
  return count >= 10 && starts_with(s, count, "ID3") && s[3] >= 2 && s[3] <= 4 && s[4] != 0xFF &&
         (s[5] & 0x0F) == 0 && ((s[6] | s[7] | s[8] | s[9]) & 0x80) == 0;
}

}  // namespace

bool whole_flac_stream_info(const unsigned char* s, std::size_t count) {
  if (count < 42 || !starts_with(s, count, "fLaC") || (s[4] & 0x7F) != 0 || be24(s + 5) != 34)
    return false;
  const unsigned char* info = s + 8;
  const unsigned min_block = static_cast<unsigned>(info[0] << 8 | info[1]);
  const unsigned max_block = static_cast<unsigned>(info[2] << 8 | info[3]);
  const std::uint32_t rate = be24(info + 10) >> 4;
  const unsigned bits = ((info[12] & 1) << 4 | info[13] >> 4) + 1;
  return min_block >= 16 && max_block >= min_block && rate != 0 && rate <= 655350 && bits >= 4;
}

input_format probe_format(const unsigned char* start, std::size_t count) {
  // "fLaC" and a metadata block's header: raw audio never begins so, and
  // a FLAC stream whose first block is damaged is still one.
  if (count >= 8 && starts_with(start, count, "fLaC")) return input_format::flac;
  if (is_wavpack(start, count)) return input_format::wavpack;
  // Monkey's Audio: "MAC " and a version from 3.80 (3800) to 4.xx.
  if (count >= 6 && starts_with(start, count, "MAC ") && start[5] <= 0x13 &&
      (start[4] | start[5] << 8) >= 3800)
    return input_format::ape;
  // TTA1, then a format of 1 (PCM) or 2 (encrypted).
  if (count >= 6 && starts_with(start, count, "TTA1") && start[5] == 0 &&
      (start[4] == 1 || start[4] == 2))
    return input_format::tta;
  // An Ogg page: "OggS", stream version 0, only the three defined flags.
  if (count >= 27 && starts_with(start, count, "OggS") && start[4] == 0 && (start[5] & 0xF8) == 0)
    return input_format::ogg;
  if (is_mp4(start, count)) return input_format::mp4;
  if (is_id3(start, count)) return input_format::mp3;
  return input_format::plain;
}

const char* format_name(input_format format) {
  switch (format) {
    case input_format::plain: return "raw audio";
    case input_format::flac: return "FLAC";
    case input_format::wavpack: return "WavPack";
    case input_format::ape: return "Monkey's Audio (APE)";
    case input_format::tta: return "TTA";
    case input_format::ogg: return "Ogg";
    case input_format::mp4: return "MP4/M4A";
    case input_format::mp3: return "MP3";
  }
  return "";
}
