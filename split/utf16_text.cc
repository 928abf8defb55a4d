/*
 * Looks at the first two bytes for a byte-order mark, then walks the rest two bytes at a time and
 * hands each code point to put_utf8. Text without a mark, or shorter than one, goes back
 * unchanged.
 */
#include "split/utf16_text.h"

#include <cstdint>

#include "split/utf8.h"

namespace {

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

std::string utf16_as_utf8(const std::string& text) {
  if (text.size() < 2) return text;
  const auto byte = [&text](std::size_t at) {
    return static_cast<unsigned char>(text[at]);
  };
  const bool little = byte(0) == 0xFF && byte(1) == 0xFE;
  const bool big = byte(0) == 0xFE && byte(1) == 0xFF;
  if (!little && !big) return text;
  const auto unit = [&](std::size_t at) -> std::uint32_t {
    return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
  };
  std::string out;
  for (std::size_t at = 2; at + 1 < text.size(); at += 2) {
    const std::uint32_t first = unit(at);
    if (is_high(first) && at + 3 < text.size() && is_low(unit(at + 2))) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra step below passes the
      // low half.
      put_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (unit(at + 2) - 0xDC00));
      at += 2;
    } else {
      put_utf8(out, is_high(first) || is_low(first) ? REPLACEMENT : first);
    }
  }
  return out;
}
