#include "sheet/utf16_text.h"

#include <algorithm>

#include <cstdint>

#include "sheet/utf8.h"

namespace {

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The most bytes looked at for UTF-16 without a mark, and the fewest.
constexpr std::size_t MARKLESS_PROBE_BYTES = 128;
constexpr std::size_t MARKLESS_LEAST_BYTES = 8;

// Whether `text` reads as UTF-16 of one byte order without a mark: its
// first 8 bytes are pairs of a NUL and an ASCII character, the NUL first
// (`big`) or second, as a sheet's first keyword is; and then either its
// first lines (up to the first line end after those 8 bytes, at most 128
// bytes) are all such pairs, or at least three pairs in four of its first
// 128 bytes have a NUL on that side. Titles hold letters past ASCII (an
// accent's high byte is NUL too, a CJK character's is not), but most of a
// sheet's characters are its keywords'. Text of single bytes has no NUL.
bool markless(const std::string& text, bool big) {
  const std::size_t pairs = std::min(text.size(), MARKLESS_PROBE_BYTES) / 2;
  if (pairs * 2 < MARKLESS_LEAST_BYTES) return false;
  std::size_t nul_side = 0, ascii_run = 0;
  bool line_ended = false, lines_told = false, lines_ascii = false;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned char zero = static_cast<unsigned char>(text[2 * i + (big ? 0 : 1)]);
    const unsigned char other = static_cast<unsigned char>(text[2 * i + (big ? 1 : 0)]);
    const bool text_byte = (other >= 0x20 && other < 0x7F) || other == '\t' || other == '\r' ||
                           other == '\n';
    const bool ascii = zero == 0 && text_byte;
    if (2 * i < MARKLESS_LEAST_BYTES && !ascii) return false;
    nul_side += zero == 0 && other != 0;
    if (line_ended && 2 * i >= MARKLESS_LEAST_BYTES && !lines_told) {
      lines_told = true;
      lines_ascii = ascii_run == i;
    }
    if (ascii_run == i && ascii) ++ascii_run;
    line_ended = line_ended || (ascii && other == '\n');
  }
  if (!lines_told) lines_ascii = ascii_run == pairs;
  return lines_ascii || nul_side * 4 >= pairs * 3;
}

}  // namespace

std::string utf16_as_utf8(const std::string& text) {
  if (text.size() < 2) return text;
  const auto byte = [&text](std::size_t at) {
    return static_cast<unsigned char>(text[at]);
  };
  bool little = byte(0) == 0xFF && byte(1) == 0xFE;
  bool big = byte(0) == 0xFE && byte(1) == 0xFF;
  const std::size_t first = little || big ? 2 : 0;
  if (!little && !big) {
    big = markless(text, true);
    little = markless(text, false);
  }
  if (!little && !big) return text;
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
  };
  std::string out;
  for (std::size_t at = first; at + 1 < text.size(); at += 2) {
    const std::uint32_t first = unit(at);
    if (is_high(first) && at + 3 < text.size() && is_low(unit(at + 2))) {
      put_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (unit(at + 2) - 0xDC00));
      at += 2;
    } else {
      put_utf8(out, is_high(first) || is_low(first) ? REPLACEMENT : first);
    }
  }
  return out;
}
