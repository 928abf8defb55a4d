#include "split/utf16_text.h"

#include <cstdint>

#include "split/utf8.h"

namespace {

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// The most bytes looked at for UTF-16 without a mark, and the fewest.
constexpr std::size_t MARKLESS_PROBE_BYTES = 128;
constexpr std::size_t MARKLESS_LEAST_BYTES = 8;

// Whether the first lines of `text` (up to the first line end after its
// first 8 bytes, at most 128 bytes) are pairs of a NUL and an ASCII
// character, the NUL first (`big`) or second: a sheet's keywords as
// UTF-16 of that byte order. Past them anything may stand.
bool markless(const std::string& text, bool big) {
  std::size_t at = 0;
  for (bool line_ended = false; at + 1 < text.size() && at < MARKLESS_PROBE_BYTES; at += 2) {
    if (line_ended && at >= MARKLESS_LEAST_BYTES) break;
    const unsigned char zero = static_cast<unsigned char>(text[at + (big ? 0 : 1)]);
    const unsigned char ascii = static_cast<unsigned char>(text[at + (big ? 1 : 0)]);
    const bool text_byte = (ascii >= 0x20 && ascii < 0x7F) || ascii == '\t' || ascii == '\r' ||
                           ascii == '\n';
    if (zero != 0 || !text_byte) return false;
    line_ended = ascii == '\n';
  }
  return at >= MARKLESS_LEAST_BYTES;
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
