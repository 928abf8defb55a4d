#include "output/checksums.h"

#include <discid/discid.h>

#include <cstdio>

namespace {

// Tables for the CRC eight bytes at a time: table[k][b] is the CRC of byte
// b followed by k zero bytes.
struct crc_tables {
  std::uint32_t table[8][256];
  crc_tables() {
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t c = b;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[0][b] = c;
    }
    for (std::uint32_t b = 0; b < 256; ++b)
      for (int k = 1; k < 8; ++k)
        table[k][b] = table[0][table[k - 1][b] & 0xFF] ^ (table[k - 1][b] >> 8);
  }
};

const crc_tables CRC;

// CD audio's lead-in: a disc's first track starts at sector 150.
constexpr std::uint64_t LEAD_IN = 150;

std::uint32_t word_at(const unsigned char* pcm) {
  return static_cast<std::uint32_t>(pcm[0]) | static_cast<std::uint32_t>(pcm[1]) << 8 |
         static_cast<std::uint32_t>(pcm[2]) << 16 | static_cast<std::uint32_t>(pcm[3]) << 24;
}

void add_to_sums(std::uint32_t word, std::uint64_t position, std::uint32_t& v1, std::uint32_t& v2) {
  const std::uint64_t product = static_cast<std::uint64_t>(word) * (position & 0xFFFFFFFFu);
  v1 += static_cast<std::uint32_t>(product);
  v2 += static_cast<std::uint32_t>(product) + static_cast<std::uint32_t>(product >> 32);
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  crc = ~crc;
  const auto& t = CRC.table;
  while (count >= 8) {
    const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(bytes[0]) |
                                     static_cast<std::uint32_t>(bytes[1]) << 8 |
                                     static_cast<std::uint32_t>(bytes[2]) << 16 |
                                     static_cast<std::uint32_t>(bytes[3]) << 24);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
          t[4][low >> 24] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    bytes += 8;
    count -= 8;
  }
  while (count-- > 0) crc = t[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void add_input_frame(file_sums& sums, const unsigned char* audio, const unsigned char* pcm) {
  constexpr std::size_t FRAME_BYTES = 2352;
  sums.crc = crc32_update(sums.crc, audio, FRAME_BYTES);
  if (sums.tail.empty()) sums.tail.assign(ACCURATERIP_SKIPPED_SAMPLES, 0);
  // The first track counts from its 2,940th sample on.
  const std::uint64_t counted_from = sums.first_track ? ACCURATERIP_SKIPPED_SAMPLES : 1;
  for (std::size_t i = 0; i < FRAME_BYTES; i += 4) {
    const std::uint32_t word = word_at(pcm + i);
    const std::uint64_t position = ++sums.samples;
    if (position >= counted_from) add_to_sums(word, position, sums.ar1, sums.ar2);
    sums.tail[sums.tail_at] = word;
    sums.tail_at = (sums.tail_at + 1) % ACCURATERIP_SKIPPED_SAMPLES;
  }
}

void add_silence(file_sums& sums, std::size_t bytes) {
  static const unsigned char zeros[4096] = {};
  while (bytes > 0) {
    const std::size_t step = bytes < sizeof zeros ? bytes : sizeof zeros;
    sums.crc = crc32_update(sums.crc, zeros, step);
    bytes -= step;
  }
}

void accuraterip_sums(const file_sums& sums, bool last_track, std::uint32_t& v1,
                      std::uint32_t& v2) {
  v1 = sums.ar1;
  v2 = sums.ar2;
  if (!last_track) return;
  // The last track stops 2,940 samples before its end: their share comes
  // off again (sums are kept modulo 2^32, so this is exact).
  const std::uint64_t counted_from = sums.first_track ? ACCURATERIP_SKIPPED_SAMPLES : 1;
  const std::uint64_t kept = sums.samples < ACCURATERIP_SKIPPED_SAMPLES
                                 ? sums.samples
                                 : ACCURATERIP_SKIPPED_SAMPLES;
  for (std::uint64_t back = 0; back < kept; ++back) {
    const std::uint64_t position = sums.samples - back;
    if (position < counted_from) break;
    const std::size_t slot = (sums.tail_at + ACCURATERIP_SKIPPED_SAMPLES - 1 - back) %
                             ACCURATERIP_SKIPPED_SAMPLES;
    std::uint32_t u1 = 0, u2 = 0;
    add_to_sums(sums.tail[slot], position, u1, u2);
    v1 -= u1;
    v2 -= u2;
  }
}

disc_ids disc_ids_of(const std::vector<std::uint64_t>& starts, std::uint64_t lead_out) {
  disc_ids ids;
  if (starts.empty() || starts.size() > 99 || lead_out > 449999) return ids;
  DiscId* disc = discid_new();
  if (disc == nullptr) return ids;
  int offsets[100] = {};
  offsets[0] = static_cast<int>(lead_out + LEAD_IN);
  for (std::size_t i = 0; i < starts.size(); ++i)
    offsets[i + 1] = static_cast<int>(starts[i] + LEAD_IN);
  if (discid_put(disc, 1, static_cast<int>(starts.size()), offsets) != 0) {
    ids.musicbrainz = discid_get_id(disc);
    ids.freedb = discid_get_freedb_id(disc);
  }
  discid_free(disc);
  if (ids.freedb.empty()) return ids;
  // AccurateRip's: the sum of the offsets, the sum of each (at least 1)
  // times its track number, both with the lead-out, and the freedb ID.
  std::uint32_t sum = 0, weighted = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    sum += static_cast<std::uint32_t>(starts[i]);
    weighted += static_cast<std::uint32_t>(starts[i] == 0 ? 1 : starts[i]) *
                static_cast<std::uint32_t>(i + 1);
  }
  sum += static_cast<std::uint32_t>(lead_out);
  weighted += static_cast<std::uint32_t>(lead_out) * static_cast<std::uint32_t>(starts.size() + 1);
  char text[64];
  std::snprintf(text, sizeof text, "%03zu-%08x-%08x-%s", starts.size(), sum, weighted,
                ids.freedb.c_str());
  ids.accuraterip = text;
  return ids;
}
