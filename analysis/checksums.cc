#include "analysis/checksums.h"

#include <discid/discid.h>

#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/cd_audio.h"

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

// The CRC of a run of 16-byte blocks (at least four) by carry-less
// multiplication, folding four blocks at a time (Intel's "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ", with the constants
// of zlib's reflected polynomial). `crc` is the running value, not
// inverted.
#if defined(__x86_64__)
#define FOLDING __attribute__((target("pclmul,sse4.1")))

FOLDING static __m128i load16(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// `x` carried 128 (or 512) bits on by the constants `k`, with `next` added.
FOLDING static __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

#define WIDE_FOLDING __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

// 64 bytes carried 512 bits (or 2,048) on, four blocks in each register.
WIDE_FOLDING static __m512i fold_wide(__m512i x, __m512i k, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_xor_si512(_mm512_xor_si512(high, low), next);
}

// The pair of fold constants in each of the four blocks of a register.
WIDE_FOLDING static __m512i broadcast(const std::uint64_t* pair) {
  const auto low = static_cast<long long>(pair[0]), high = static_cast<long long>(pair[1]);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Sixteen blocks at a time, in four 512-bit registers, down to the four
// blocks of the last 64 bytes in `x`; gives the bytes taken.
WIDE_FOLDING static std::size_t fold_sixteen(std::uint32_t crc, const unsigned char* bytes,
                                             std::size_t count, __m128i* x) {
  alignas(16) static const std::uint64_t k2048[] = {0x011542778a, 0x01322d1430};
  alignas(16) static const std::uint64_t k512[] = {0x0154442bd4, 0x01c6e41596};
  __m512i z[4];
  for (int i = 0; i < 4; ++i) z[i] = _mm512_loadu_si512(bytes + 64 * i);
  z[0] = _mm512_xor_si512(z[0], _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  static_cast<int>(crc)));
  std::size_t taken = 256;
  __m512i k = broadcast(k2048);
  while (count - taken >= 256) {
    for (int i = 0; i < 4; ++i) z[i] = fold_wide(z[i], k, _mm512_loadu_si512(bytes + taken + 64 * i));
    taken += 256;
  }
  k = broadcast(k512);
  __m512i last = fold_wide(z[0], k, z[1]);
  last = fold_wide(last, k, z[2]);
  last = fold_wide(last, k, z[3]);
  alignas(64) unsigned char blocks[64];
  _mm512_store_si512(blocks, last);
  for (int i = 0; i < 4; ++i) x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i));
  return taken;
}

static bool can_fold_wide() {
  static const bool supported =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return supported;
}

// The 128 bits left after the folds, `x1`, to the CRC's 32: to 64 bits
// with `k3k4`, then Barrett's reduction.
FOLDING static std::uint32_t reduce128(__m128i x1, __m128i k3k4) {
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  __m128i k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask), k, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

FOLDING static std::uint32_t crc32_folded(std::uint32_t crc, const unsigned char* bytes,
                                          std::size_t count) {
  // k = x^(d+32) and x^(d-32) modulo the polynomial, bit-reflected, for a
  // fold over d bits: 1,024 (eight blocks at a time), 512 and 128.
  alignas(16) static const std::uint64_t k1024[] = {0x01e88ef372, 0x014a7fe880};
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  __m128i x[8];
  std::size_t lanes = count >= 128 ? 8 : 4;
  __m128i k;
  if (count >= 256 && can_fold_wide()) {
    const std::size_t taken = fold_sixteen(crc, bytes, count, x);
    bytes += taken;
    count -= taken;
    lanes = 0;
  } else {
    for (std::size_t i = 0; i < lanes; ++i) x[i] = load16(bytes + 16 * i);
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
    bytes += 16 * lanes;
    count -= 16 * lanes;
  }
  if (lanes == 8) {
    // Eight chains at once keep the multiplier busy.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1024));
    while (count >= 128) {
      for (std::size_t i = 0; i < 8; ++i) x[i] = fold(x[i], k, load16(bytes + 16 * i));
      bytes += 128;
      count -= 128;
    }
    // Eight blocks into four.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    for (std::size_t i = 0; i < 4; ++i) x[i] = fold(x[i], k, x[i + 4]);
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  while (count >= 64) {
    for (std::size_t i = 0; i < 4; ++i) x[i] = fold(x[i], k, load16(bytes + 16 * i));
    bytes += 64;
    count -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  __m128i x1 = fold(x[0], k, x[1]);
  x1 = fold(x1, k, x[2]);
  x1 = fold(x1, k, x[3]);
  while (count >= 16) {
    x1 = fold(x1, k, load16(bytes));
    bytes += 16;
    count -= 16;
  }
  return reduce128(x1, k);
}

static bool can_fold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}
#endif

// Byte by byte, eight at a time, with the tables.
static std::uint32_t crc32_tables(std::uint32_t crc, const unsigned char* bytes,
                                  std::size_t count) {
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
  return crc;
}

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* bytes, std::size_t count) {
  crc = ~crc;
#if defined(__x86_64__)
  if (count >= 64 && can_fold()) {
    const std::size_t folded = count & ~static_cast<std::size_t>(15);
    crc = crc32_folded(crc, bytes, folded);
    bytes += folded;
    count -= folded;
  }
#endif
  return ~crc32_tables(crc, bytes, count);
}

// Polynomials modulo the CRC's, bit-reflected: bit 31 is x^0.
static std::uint32_t multiply_mod_crc(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if ((a & bit) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return product;
}

// Carrying a CRC over n zero bytes multiplies it by x^(8n): the square
// and multiply of x^8.
std::uint32_t crc32_combine(std::uint32_t first, std::uint32_t second, std::uint64_t second_bytes) {
  std::uint32_t power = 1u << 23;  // x^8
  std::uint32_t shift = 1u << 31;  // x^0
  for (; second_bytes != 0; second_bytes >>= 1) {
    if ((second_bytes & 1) != 0) shift = multiply_mod_crc(shift, power);
    power = multiply_mod_crc(power, power);
  }
  return multiply_mod_crc(shift, first) ^ second;
}

// The sums of `words` samples from `pcm`, the first at `position`, every
// one counted. Kept modulo 2^32: v1 is the low half of the sum of the
// products, v2 that plus the sum of their high halves.
static void sum_words(const unsigned char* pcm, std::size_t words, std::uint32_t position,
                      std::uint32_t& v1, std::uint32_t& v2) {
  for (std::size_t i = 0; i < words; ++i) add_to_sums(word_at(pcm + 4 * i), position + i, v1, v2);
}

#if defined(__x86_64__)
// Eight samples at a time: the products of even and odd lanes, added in
// 64-bit lanes, whose low halves are what the 32-bit sums need.
__attribute__((target("avx2"))) static std::size_t sum_words_wide(
    const unsigned char* pcm, std::size_t words, std::uint32_t position, std::uint32_t& v1,
    std::uint32_t& v2) {
  __m256i products = _mm256_setzero_si256(), highs = _mm256_setzero_si256();
  __m256i positions = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(position)),
                                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i eight = _mm256_set1_epi32(8);
  std::size_t i = 0;
  for (; i + 8 <= words; i += 8) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pcm + 4 * i));
    const __m256i even = _mm256_mul_epu32(w, positions);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(w, 32), _mm256_srli_epi64(positions, 32));
    products = _mm256_add_epi64(products, _mm256_add_epi64(even, odd));
    highs = _mm256_add_epi64(highs, _mm256_add_epi64(_mm256_srli_epi64(even, 32),
                                                      _mm256_srli_epi64(odd, 32)));
    positions = _mm256_add_epi32(positions, eight);
  }
  alignas(32) std::uint64_t lanes[4], high_lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), products);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high_lanes), highs);
  std::uint32_t low_sum = 0, high_sum = 0;
  for (int k = 0; k < 4; ++k) {
    low_sum += static_cast<std::uint32_t>(lanes[k]);
    high_sum += static_cast<std::uint32_t>(high_lanes[k]);
  }
  v1 += low_sum;
  v2 += low_sum + high_sum;
  return i;
}

static bool can_go_wide() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

void add_accuraterip_samples(const unsigned char* pcm, std::size_t words, std::uint64_t position,
                             std::uint64_t counted_from, std::uint32_t& v1, std::uint32_t& v2) {
  // Only the first samples of the first track are left out.
  const std::uint64_t left_out = position < counted_from ? counted_from - position : 0;
  const std::size_t skipped = left_out < words ? static_cast<std::size_t>(left_out) : words;
  pcm += 4 * skipped;
  words -= skipped;
  const auto first = static_cast<std::uint32_t>(position + skipped);
  std::size_t done = 0;
#if defined(__x86_64__)
  if (can_go_wide()) done = sum_words_wide(pcm, words, first, v1, v2);
#endif
  sum_words(pcm + 4 * done, words - done, first + static_cast<std::uint32_t>(done), v1, v2);
}

void add_input_frame(file_sums& sums, const unsigned char* audio, const unsigned char* pcm) {
  sums.crc = crc32_update(sums.crc, audio, FRAME_BYTES);
  add_accuraterip_frame(sums, pcm);
}

void add_accuraterip_frame(file_sums& sums, const unsigned char* pcm) {
  // The first track counts from its 2,940th sample on.
  const std::uint64_t counted_from = sums.first_track ? ACCURATERIP_SKIPPED_SAMPLES : 1;
  std::uint32_t added1 = 0, added2 = 0;
  add_accuraterip_samples(pcm, FRAME_BYTES / 4, sums.samples + 1, counted_from, added1, added2);
  sums.ar1 += added1;
  sums.ar2 += added2;
  sums.tail1[sums.frames % 5] = added1;
  sums.tail2[sums.frames % 5] = added2;
  sums.samples += FRAME_BYTES / 4;
  ++sums.frames;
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
  // The last track stops 2,940 samples, five frames, before its end: what
  // they added comes off again (the sums are kept modulo 2^32, so this is
  // exact).
  const std::uint64_t kept = sums.frames < 5 ? sums.frames : 5;
  for (std::uint64_t back = 1; back <= kept; ++back) {
    v1 -= sums.tail1[(sums.frames - back) % 5];
    v2 -= sums.tail2[(sums.frames - back) % 5];
  }
}

namespace {

// A table of contents: each track's start and the lead-out, in frames
// from the first audio frame.
struct toc {
  std::vector<std::uint64_t> starts;
  std::uint64_t lead_out = 0;
};

// The MusicBrainz and freedb IDs of `disc` (first track 1) by libdiscid;
// empty when it refuses the layout (more than 99 tracks, past 90 minutes).
void libdiscid_ids(const toc& disc, std::string& musicbrainz, std::string& freedb) {
  if (disc.starts.empty() || disc.starts.size() > 99 || disc.lead_out > 449999) return;
  DiscId* handle = discid_new();
  if (handle == nullptr) return;
  int offsets[100] = {};
  offsets[0] = static_cast<int>(disc.lead_out + LEAD_IN);
  for (std::size_t i = 0; i < disc.starts.size(); ++i)
    offsets[i + 1] = static_cast<int>(disc.starts[i] + LEAD_IN);
  if (discid_put(handle, 1, static_cast<int>(disc.starts.size()), offsets) != 0) {
    musicbrainz = discid_get_id(handle);
    freedb = discid_get_freedb_id(handle);
  }
  discid_free(handle);
}

// AccurateRip's: the number of audio tracks, the sum of their offsets,
// the sum of each (at least 1) times its number, both with the lead-out,
// and the freedb ID.
std::string accuraterip_id(const toc& audio, const std::string& freedb) {
  if (freedb.empty()) return "";
  std::uint32_t sum = 0, weighted = 0;
  for (std::size_t i = 0; i < audio.starts.size(); ++i) {
    sum += static_cast<std::uint32_t>(audio.starts[i]);
    weighted += static_cast<std::uint32_t>(audio.starts[i] == 0 ? 1 : audio.starts[i]) *
                static_cast<std::uint32_t>(i + 1);
  }
  sum += static_cast<std::uint32_t>(audio.lead_out);
  weighted += static_cast<std::uint32_t>(audio.lead_out) *
              static_cast<std::uint32_t>(audio.starts.size() + 1);
  char text[64];
  std::snprintf(text, sizeof text, "%03zu-%08x-%08x-%s", audio.starts.size(), sum, weighted,
                freedb.c_str());
  return text;
}

}  // namespace

disc_ids disc_ids_of(const std::vector<disc_track>& tracks, std::uint64_t input_end,
                     bool end_known) {
  disc_ids ids;
  std::size_t after_audio = 0;  // the tracks up to the last audio one
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (!tracks[i].data) after_audio = i + 1;
  if (after_audio == 0) return ids;
  // MusicBrainz's disc: the tracks up to the last audio one, as the sheet
  // places them (one session); AccurateRip's, the audio tracks alone.
  toc musicbrainz, accuraterip;
  for (std::size_t i = 0; i < after_audio; ++i) {
    musicbrainz.starts.push_back(tracks[i].start);
    if (!tracks[i].data) accuraterip.starts.push_back(tracks[i].start);
  }
  musicbrainz.lead_out = input_end;
  toc freedb = musicbrainz;
  bool length_known = true;
  if (after_audio < tracks.size()) {
    const disc_track& data = tracks[after_audio];
    const std::uint64_t last_audio = tracks[after_audio - 1].start;
    const bool in_input = data.start < input_end || (!end_known && data.pregap <= input_end);
    if (in_input && data.start - data.pregap < SESSION_GAP) {
      // In the input, right after the audio, which ends at its pregap:
      // on the disc the session gap comes between.
      musicbrainz.lead_out = data.pregap;
      const std::uint64_t moved = data.pregap + SESSION_GAP - data.start;
      for (std::size_t i = after_audio; i < tracks.size(); ++i)
        freedb.starts.push_back(tracks[i].start + moved);
      freedb.lead_out = input_end + moved;
      length_known = end_known;
    } else {
      // Past the input's end: at its place on the disc, of no known length.
      if (data.start > last_audio + SESSION_GAP) musicbrainz.lead_out = data.start - SESSION_GAP;
      length_known = false;
    }
  }
  std::string unused;
  libdiscid_ids(musicbrainz, ids.musicbrainz, length_known ? unused : ids.freedb);
  if (length_known) libdiscid_ids(freedb, unused, ids.freedb);
  accuraterip.lead_out = length_known ? freedb.lead_out : musicbrainz.lead_out;
  ids.accuraterip = accuraterip_id(accuraterip, ids.freedb);
  ids.audio_only = !length_known;
  return ids;
}
