#include "input/format_probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "input/input_formats.h"
#include "sheet/utf16_text.h"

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




// The length of the frame that an MPEG audio frame header (MPEG-1, 2 or
// 2.5, layer I, II or III) at `h` starts, by its bit rate, sample rate
// and padding; 0 when the four bytes are no such header, or one of free
// bit rate, whose length the header does not give.
unsigned mpeg_frame_length(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const unsigned version = (h[1] >> 3) & 3;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
  const unsigned layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const unsigned rate_index = h[2] >> 4, sample_index = (h[2] >> 2) & 3;
  if (version == 1 || layer == 0 || rate_index == 0 || rate_index == 15 ||
      sample_index == 3 || (h[3] & 3) == 2)
    return 0;
  // Kbit/s by index: MPEG-1 layers I, II and III, then MPEG-2 and 2.5
  // layer I, and layers II and III.
  static const unsigned short KBITS[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
  };
  static const unsigned RATES[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const unsigned table = mpeg1 ? 3 - layer : layer == 3 ? 3 : 4;
  const unsigned long bits = KBITS[table][rate_index] * 1000UL;
  const unsigned long rate = RATES[sample_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const unsigned padding = (h[2] >> 1) & 1;
  if (layer == 3) return static_cast<unsigned>((12 * bits / rate + padding) * 4);
  if (layer == 1 && !mpeg1) return static_cast<unsigned>(72 * bits / rate + padding);
  return static_cast<unsigned>(144 * bits / rate + padding);
}

// Frame headers in a row that make MPEG audio: PCM may begin with one by
// chance, never with several, each where the one before says it ends.
constexpr int MPEG_CHAIN_HEADERS = 4;

struct mpeg_chain {
  int headers = 0;         // found in a row from the start
  std::size_t end = 0;     // the byte after the last one found
  std::size_t wanted = 0;  // the bytes that would show the next one
};

// The chain of frame headers from the start, each of the first's
// version, layer, protection and sample rate, as far as `count` bytes
// show it.
mpeg_chain walk_mpeg_chain(const unsigned char* s, std::size_t count) {
  mpeg_chain chain;
  for (std::size_t at = 0; chain.headers < MPEG_CHAIN_HEADERS;) {
    if (at + 4 > count) {
      chain.wanted = at + 4;
      break;
    }
    const unsigned length = mpeg_frame_length(s + at);
    if (length == 0 ||
        (chain.headers > 0 && (s[at + 1] != s[1] || (s[at + 2] & 0x0C) != (s[2] & 0x0C))))
      break;
    ++chain.headers;
    chain.end = at + 4;
    at += length;
  }
  return chain;
}

// A whole chain, not one four-byte pattern over and over: a constant
// stereo sample can spell a header whose frames are a multiple of four
// bytes long.
bool is_mpeg_chain(const unsigned char* s, std::size_t count) {
  const mpeg_chain chain = walk_mpeg_chain(s, count);
  if (chain.headers < MPEG_CHAIN_HEADERS) return false;
  for (std::size_t at = 4; at < chain.end; ++at)
    if (s[at] != s[at - 4]) return true;
  return false;
}

// The bytes as 8-bit text (UTF-16 after its byte-order mark as UTF-8,
// without a UTF-8 mark) into `text`; false when they hold a control
// character other than a tab or a line end, which text does not.
bool read_as_text(const unsigned char* s, std::size_t count, std::string& text) {
  text = utf16_as_utf8(std::string(reinterpret_cast<const char*>(s), count));
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return std::none_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
  });
}

// Whether `line` starts (after blanks) with `keyword`, in any case, and a
// blank after it.
bool line_starts_with(const std::string& line, const char* keyword) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos) return false;
  for (; *keyword != '\0'; ++keyword, ++at)
    if (at >= line.size() || (line[at] & ~0x20) != *keyword) return false;
  return at < line.size() && (line[at] == ' ' || line[at] == '\t');
}


}  // namespace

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

// Text with a FILE line and a TRACK line: a cue sheet, not audio.
bool is_cue_sheet(const unsigned char* s, std::size_t count) {
  std::string text;
  if (count == 0 || !read_as_text(s, count, text)) return false;
  bool file = false, track = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\n\r", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    file = file || line_starts_with(line, "FILE");
    track = track || line_starts_with(line, "TRACK");
    at = end + 1;
  }
  return file && track;
}

bool is_flac(const unsigned char* start, std::size_t count) {
  // "fLaC" and a metadata block's header: raw audio never begins so, and
  // a FLAC stream whose first block is damaged is still one.
  return count >= 8 && starts_with(start, count, "fLaC");
}

bool is_ape(const unsigned char* start, std::size_t count) {
  // "MAC " and a version from 3.80 (3800) to 4.xx.
  return count >= 6 && starts_with(start, count, "MAC ") && start[5] <= 0x13 &&
         (start[4] | start[5] << 8) >= 3800;
}

bool is_tta(const unsigned char* start, std::size_t count) {
  // TTA1, then a format of 1 (PCM) or 2 (encrypted).
  return count >= 6 && starts_with(start, count, "TTA1") && start[5] == 0 &&
         (start[4] == 1 || start[4] == 2);
}

bool is_ogg(const unsigned char* start, std::size_t count) {
  // An Ogg page: "OggS", stream version 0, only the three defined flags.
  return count >= 27 && starts_with(start, count, "OggS") && start[4] == 0 &&
         (start[5] & 0xF8) == 0;
}

bool is_mp3(const unsigned char* start, std::size_t count) {
  return is_id3(start, count) || is_mpeg_chain(start, count);
}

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


// A sheet is told by all the bytes the probe may look at (or the whole
// input), which must all be text: a sheet's lines followed by audio are
// audio. Text is read on in steps that double, so that a pipe of raw
// audio whose first bytes pass for text is read no further than they do.
std::size_t probe_bytes_wanted(const unsigned char* start, std::size_t count) {
  const input_format format = probe_format(start, count);
  if (count >= PROBE_BYTES ||
      (format != input_format::plain && format != input_format::cue_sheet))
    return count;
  std::size_t wanted = count;
  const mpeg_chain chain = walk_mpeg_chain(start, count);
  if (chain.wanted > count) wanted = chain.wanted;
  std::string text;
  if (read_as_text(start, count, text)) wanted = std::max(wanted, 2 * count);
  return std::min(wanted, PROBE_BYTES);
}

