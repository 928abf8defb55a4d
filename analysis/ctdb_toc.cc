#include "analysis/ctdb_toc.h"

#include <cstdio>

#include "base/sha1.h"

// The base64 of `bytes` with '.', '_' and '-' in place of '+', '/' and '='.
static std::string url_base64(const unsigned char* bytes, std::size_t count) {
  static const char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  std::string out;
  for (std::size_t at = 0; at < count; at += 3) {
    const std::size_t taken = count - at < 3 ? count - at : 3;
    std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16;
    if (taken > 1) group |= static_cast<std::uint32_t>(bytes[at + 1]) << 8;
    if (taken > 2) group |= bytes[at + 2];
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= taken ? DIGITS[(group >> (18 - 6 * k)) & 0x3F] : '-';
  }
  return out;
}

std::string ctdb_toc_id(const std::vector<std::uint64_t>& starts, std::uint64_t lead_out) {
  if (starts.empty() || starts.size() > 99) return "";
  for (std::uint64_t start : starts)
    if (start < starts[0] || start > lead_out) return "";
  // Tracks 2 to N and the lead-out, each from track 1's start, then zeros
  // for the 100 entries the ID always has.
  std::string text;
  char hex[32];
  for (std::size_t i = 1; i <= starts.size(); ++i) {
    const std::uint64_t at = i < starts.size() ? starts[i] : lead_out;
    std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(at - starts[0]));
    text += hex;
  }
  text.resize(800, '0');
  unsigned char digest[20];
  sha1_digest(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return url_base64(digest, sizeof digest);
}
