#include "output/deemphasis.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The 50/15 us de-emphasis shelf at 44,100 Hz: within 0.06 dB of the ideal
// curve up to 20 kHz (-0.37 dB at 1 kHz, -7.60 dB at 10 kHz).
constexpr double B0 = 0.4603507789, B1 = -0.2844082119, B2 = 0.0338887723;
constexpr double A1 = -1.0542914628, A2 = 0.2641228020;

// Full scale, and where the rounding reaches past it.
constexpr double HIGHEST = 32767.5, LOWEST = -32768.5;

inline int sample_at(const unsigned char* at, bool big) {
  const unsigned first = big ? at[1] : at[0], second = big ? at[0] : at[1];
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(first | second << 8));
}

// The plain form's: the SSE2 form stores its samples its own way.
[[maybe_unused]] inline void put_sample(unsigned char* at, bool big, int value) {
  const auto bits = static_cast<std::uint16_t>(value);
  at[big ? 1 : 0] = static_cast<unsigned char>(bits & 0xff);
  at[big ? 0 : 1] = static_cast<unsigned char>(bits >> 8);
}

// SplitMix64: a counter's value as 64 well-mixed bits.
inline std::uint64_t mixed(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// Triangular dither of +-1 LSB for both channels of sample `position`:
// each the sum of two uniform values, all four from one counter's bits.
struct dither_pair {
  double left, right;
};
inline dither_pair dither_at(std::uint64_t seed, std::uint64_t position) {
  const std::uint64_t bits = mixed(seed ^ position);
  constexpr double UNIT = 1.0 / 65536.0;
  const auto part = [bits](int at) { return static_cast<double>((bits >> at) & 0xffff) * UNIT; };
  return {part(0) + part(16) - 1.0, part(32) + part(48) - 1.0};
}

// One step of one channel's biquad (direct form I: its state is the last
// two inputs and the last two unrounded outputs). The output's term in
// the output just before it comes last, so that the chain from one
// output to the next is one multiply and one subtraction.
inline double step(double x, double& x1, double& x2, double& y1, double& y2) {
  const double ahead = B0 * x + B1 * x1 + B2 * x2 - A2 * y2;
  const double y = ahead - A1 * y1;
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

// The state made afresh at a block's start: from silence, through the
// lead-in before it.
void restart(deemphasis_state& s) {
  for (int c = 0; c < 2; ++c) s.x1[c] = s.x2[c] = s.y1[c] = s.y2[c] = 0.0;
  if (s.position == 0) return;
  for (const auto& pair : s.lead)
    for (int c = 0; c < 2; ++c) step(pair[c], s.x1[c], s.x2[c], s.y1[c], s.y2[c]);
}

// Rounds `y` to 16 bits (half up), held at full scale; counts a held one
// (the plain form's; the SSE2 form rounds both channels at once).
[[maybe_unused]] inline int rounded(double y, std::uint64_t& clipped) {
  clipped += static_cast<unsigned>(y >= HIGHEST) + static_cast<unsigned>(y < LOWEST);
  y = std::min(std::max(y, -32768.0), 32767.0);
  // y + 32768.5 lies in [0.5, 65535.5]: truncation is its floor.
  return static_cast<int>(y + 32768.5) - 32768;
}

// `samples` pairs within one block. The SSE2 form computes both channels
// at once by the same operations in the same order as the plain one (the
// file is built without contraction into fused multiply-adds), so the two
// give the same bits.
#if defined(__SSE2__)
template <bool IN_BIG, bool OUT_BIG, bool DITHER>
void filter_run(deemphasis_state& s, const unsigned char* in, unsigned char* out,
                std::size_t samples) {
  const __m128d b0 = _mm_set1_pd(B0), b1 = _mm_set1_pd(B1), b2 = _mm_set1_pd(B2);
  const __m128d a1 = _mm_set1_pd(A1), a2 = _mm_set1_pd(A2);
  const __m128d highest = _mm_set1_pd(HIGHEST), lowest = _mm_set1_pd(LOWEST);
  const __m128d top = _mm_set1_pd(32767.0), bottom = _mm_set1_pd(-32768.0);
  const __m128d offset = _mm_set1_pd(32768.5);
  const __m128i unbias = _mm_set1_epi32(32768);
  // Lane 0 is the left channel.
  __m128d x1 = _mm_loadu_pd(s.x1), x2 = _mm_loadu_pd(s.x2);
  __m128d y1 = _mm_loadu_pd(s.y1), y2 = _mm_loadu_pd(s.y2);
  __m128i clipped = _mm_setzero_si128();  // two counts, subtracted by each all-ones mask
  for (std::size_t i = 0; i < samples; ++i, in += 4, out += 4) {
    std::int32_t word;
    std::memcpy(&word, in, 4);
    __m128i pair = _mm_cvtsi32_si128(word);
    if (IN_BIG) pair = _mm_or_si128(_mm_slli_epi16(pair, 8), _mm_srli_epi16(pair, 8));
    pair = _mm_srai_epi32(_mm_unpacklo_epi16(pair, pair), 16);
    const __m128d x = _mm_cvtepi32_pd(pair);
    const __m128d ahead = _mm_sub_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1)), _mm_mul_pd(b2, x2)),
        _mm_mul_pd(a2, y2));
    __m128d y = _mm_sub_pd(ahead, _mm_mul_pd(a1, y1));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    if (DITHER) {
      const dither_pair dither = dither_at(s.seed, s.position + i);
      y = _mm_add_pd(y, _mm_set_pd(dither.right, dither.left));
    }
    const __m128d held = _mm_or_pd(_mm_cmpge_pd(y, highest), _mm_cmplt_pd(y, lowest));
    clipped = _mm_sub_epi64(clipped, _mm_castpd_si128(held));
    y = _mm_add_pd(_mm_min_pd(_mm_max_pd(y, bottom), top), offset);
    __m128i rounded = _mm_sub_epi32(_mm_cvttpd_epi32(y), unbias);
    rounded = _mm_packs_epi32(rounded, rounded);
    if (OUT_BIG) rounded = _mm_or_si128(_mm_slli_epi16(rounded, 8), _mm_srli_epi16(rounded, 8));
    word = _mm_cvtsi128_si32(rounded);
    std::memcpy(out, &word, 4);
  }
  _mm_storeu_pd(s.x1, x1);
  _mm_storeu_pd(s.x2, x2);
  _mm_storeu_pd(s.y1, y1);
  _mm_storeu_pd(s.y2, y2);
  std::uint64_t counts[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), clipped);
  s.clipped += counts[0] + counts[1];
}
#else
template <bool IN_BIG, bool OUT_BIG, bool DITHER>
void filter_run(deemphasis_state& s, const unsigned char* in, unsigned char* out,
                std::size_t samples) {
  double lx1 = s.x1[0], lx2 = s.x2[0], ly1 = s.y1[0], ly2 = s.y2[0];
  double rx1 = s.x1[1], rx2 = s.x2[1], ry1 = s.y1[1], ry2 = s.y2[1];
  std::uint64_t clipped = 0;
  for (std::size_t i = 0; i < samples; ++i, in += 4, out += 4) {
    double left = step(sample_at(in, IN_BIG), lx1, lx2, ly1, ly2);
    double right = step(sample_at(in + 2, IN_BIG), rx1, rx2, ry1, ry2);
    if (DITHER) {
      const dither_pair dither = dither_at(s.seed, s.position + i);
      left += dither.left;
      right += dither.right;
    }
    put_sample(out, OUT_BIG, rounded(left, clipped));
    put_sample(out + 2, OUT_BIG, rounded(right, clipped));
  }
  s.x1[0] = lx1, s.x2[0] = lx2, s.y1[0] = ly1, s.y2[0] = ly2;
  s.x1[1] = rx1, s.x2[1] = rx2, s.y1[1] = ry1, s.y2[1] = ry2;
  s.clipped += clipped;
}
#endif

template <bool DITHER>
void filter_run_in(deemphasis_state& s, const unsigned char* in, bool in_big, unsigned char* out,
                   bool out_big, std::size_t samples) {
  if (in_big && out_big) filter_run<true, true, DITHER>(s, in, out, samples);
  else if (in_big) filter_run<true, false, DITHER>(s, in, out, samples);
  else if (out_big) filter_run<false, true, DITHER>(s, in, out, samples);
  else filter_run<false, false, DITHER>(s, in, out, samples);
}

// Keeps the input samples of a run (`samples` pairs at `in`, from
// s.position on) that lie in the last DEEMPHASIS_LEAD_SAMPLES of their
// block: the next block's lead-in. Read before `out` may overwrite them.
void keep_lead(deemphasis_state& s, const unsigned char* in, bool in_big, std::size_t samples) {
  const std::uint64_t lead_from =
      s.position - s.position % DEEMPHASIS_BLOCK_SAMPLES + DEEMPHASIS_BLOCK_SAMPLES -
      DEEMPHASIS_LEAD_SAMPLES;
  for (std::uint64_t p = std::max(s.position, lead_from); p < s.position + samples; ++p) {
    const unsigned char* pair = in + (p - s.position) * 4;
    s.lead[p - lead_from][0] = static_cast<std::int16_t>(sample_at(pair, in_big));
    s.lead[p - lead_from][1] = static_cast<std::int16_t>(sample_at(pair + 2, in_big));
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DEEMPHASIS_BLOCKS_SIDE_BY_SIDE 1

// Blocks filtered side by side: each starts afresh from its lead-in, so
// blocks are independent, and four of them (two in each of two 256-bit
// registers, a channel a lane) keep the processor busy where one block's
// chain of outputs, each waiting on the one before, would not. The
// operations and their order are those of a block filtered alone.
constexpr std::size_t SIDE_BY_SIDE = 4;

bool have_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

struct lane_state {
  double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
};

// Two blocks' state in one register: [first L, first R, second L, second R].
__attribute__((target("avx2"))) inline __m256d lanes_of(const lane_state& a, const lane_state& b,
                                                        double (lane_state::*field)[2]) {
  return _mm256_set_pd((b.*field)[1], (b.*field)[0], (a.*field)[1], (a.*field)[0]);
}

// SIDE_BY_SIDE whole blocks of little-endian pairs, from s.position (a
// block's start) on, `in` to `out` (which may be `in`).
template <bool DITHER>
__attribute__((target("avx2"))) void filter_blocks(deemphasis_state& s, const unsigned char* in,
                                                   unsigned char* out) {
  constexpr std::size_t BLOCK = DEEMPHASIS_BLOCK_SAMPLES, LEAD = DEEMPHASIS_LEAD_SAMPLES;
  // Each block's state from its lead-in: the first's kept in `s`, the
  // others' the input before them, taken before any output lands on it.
  lane_state lanes[SIDE_BY_SIDE];
  for (std::size_t k = 0; k < SIDE_BY_SIDE; ++k) {
    if (s.position + k * BLOCK == 0) continue;
    lane_state& lane = lanes[k];
    for (std::size_t i = 0; i < LEAD; ++i)
      for (int c = 0; c < 2; ++c) {
        const int x = k == 0 ? s.lead[i][c] : sample_at(in + ((k * BLOCK - LEAD + i) * 4 + 2 * c), false);
        step(x, lane.x1[c], lane.x2[c], lane.y1[c], lane.y2[c]);
      }
  }
  // The last block's end is the next block's lead-in.
  deemphasis_state after = s;
  after.position += (SIDE_BY_SIDE - 1) * BLOCK;
  keep_lead(after, in + (SIDE_BY_SIDE - 1) * BLOCK * 4, false, BLOCK);
  const __m256d b0 = _mm256_set1_pd(B0), b1 = _mm256_set1_pd(B1), b2 = _mm256_set1_pd(B2);
  const __m256d a1 = _mm256_set1_pd(A1), a2 = _mm256_set1_pd(A2);
  const __m256d highest = _mm256_set1_pd(HIGHEST), lowest = _mm256_set1_pd(LOWEST);
  const __m256d top = _mm256_set1_pd(32767.0), bottom = _mm256_set1_pd(-32768.0);
  const __m256d offset = _mm256_set1_pd(32768.5);
  const __m128i unbias = _mm_set1_epi32(32768);
  __m256d x1[2], x2[2], y1[2], y2[2];
  for (int v = 0; v < 2; ++v) {
    x1[v] = lanes_of(lanes[2 * v], lanes[2 * v + 1], &lane_state::x1);
    x2[v] = lanes_of(lanes[2 * v], lanes[2 * v + 1], &lane_state::x2);
    y1[v] = lanes_of(lanes[2 * v], lanes[2 * v + 1], &lane_state::y1);
    y2[v] = lanes_of(lanes[2 * v], lanes[2 * v + 1], &lane_state::y2);
  }
  __m256i clipped = _mm256_setzero_si256();
  for (std::size_t i = 0; i < BLOCK; ++i) {
    for (int v = 0; v < 2; ++v) {
      const std::size_t first = (2 * v * BLOCK + i) * 4, second = first + BLOCK * 4;
      std::int32_t words[2];
      std::memcpy(&words[0], in + first, 4);
      std::memcpy(&words[1], in + second, 4);
      const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_set_epi32(0, 0, words[1], words[0])));
      const __m256d ahead = _mm256_sub_pd(
          _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0, x), _mm256_mul_pd(b1, x1[v])),
                        _mm256_mul_pd(b2, x2[v])),
          _mm256_mul_pd(a2, y2[v]));
      __m256d y = _mm256_sub_pd(ahead, _mm256_mul_pd(a1, y1[v]));
      x2[v] = x1[v];
      x1[v] = x;
      y2[v] = y1[v];
      y1[v] = y;
      if (DITHER) {
        const std::uint64_t at = s.position + 2 * v * BLOCK + i;
        const dither_pair d0 = dither_at(s.seed, at), d1 = dither_at(s.seed, at + BLOCK);
        y = _mm256_add_pd(y, _mm256_set_pd(d1.right, d1.left, d0.right, d0.left));
      }
      const __m256d held = _mm256_or_pd(_mm256_cmp_pd(y, highest, _CMP_GE_OQ),
                                        _mm256_cmp_pd(y, lowest, _CMP_LT_OQ));
      clipped = _mm256_sub_epi64(clipped, _mm256_castpd_si256(held));
      y = _mm256_add_pd(_mm256_min_pd(_mm256_max_pd(y, bottom), top), offset);
      __m128i rounded = _mm_sub_epi32(_mm256_cvttpd_epi32(y), unbias);
      rounded = _mm_packs_epi32(rounded, rounded);
      words[0] = _mm_cvtsi128_si32(rounded);
      words[1] = _mm_extract_epi32(rounded, 1);
      std::memcpy(out + first, &words[0], 4);
      std::memcpy(out + second, &words[1], 4);
    }
  }
  // The last block's state goes on: the upper half of the second register.
  double lanes_now[4][4];
  _mm256_storeu_pd(lanes_now[0], x1[1]);
  _mm256_storeu_pd(lanes_now[1], x2[1]);
  _mm256_storeu_pd(lanes_now[2], y1[1]);
  _mm256_storeu_pd(lanes_now[3], y2[1]);
  for (int c = 0; c < 2; ++c) {
    after.x1[c] = lanes_now[0][2 + c];
    after.x2[c] = lanes_now[1][2 + c];
    after.y1[c] = lanes_now[2][2 + c];
    after.y2[c] = lanes_now[3][2 + c];
  }
  std::uint64_t counts[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts), clipped);
  after.clipped += counts[0] + counts[1] + counts[2] + counts[3];
  after.position += BLOCK;
  s = after;
}
#endif

}  // namespace

deemphasis_state start_deemphasis(std::uint64_t number, bool dither) {
  deemphasis_state state;
  state.seed = mixed(number);
  state.dither = dither;
  return state;
}

void deemphasise(deemphasis_state& s, const unsigned char* in, bool in_big, unsigned char* out,
                 bool out_big, std::size_t samples) {
  while (samples > 0) {
    const std::size_t into_block = s.position % DEEMPHASIS_BLOCK_SAMPLES;
#if defined(DEEMPHASIS_BLOCKS_SIDE_BY_SIDE)
    constexpr std::size_t BLOCKS_BYTES = SIDE_BY_SIDE * DEEMPHASIS_BLOCK_SAMPLES * 4;
    if (into_block == 0 && !in_big && !out_big && samples * 4 >= BLOCKS_BYTES && have_avx2()) {
      if (s.dither) filter_blocks<true>(s, in, out);
      else filter_blocks<false>(s, in, out);
      in += BLOCKS_BYTES;
      out += BLOCKS_BYTES;
      samples -= BLOCKS_BYTES / 4;
      continue;
    }
#endif
    if (into_block == 0) restart(s);
    const std::size_t step_samples = std::min(samples, DEEMPHASIS_BLOCK_SAMPLES - into_block);
    keep_lead(s, in, in_big, step_samples);
    if (s.dither) filter_run_in<true>(s, in, in_big, out, out_big, step_samples);
    else filter_run_in<false>(s, in, in_big, out, out_big, step_samples);
    s.position += step_samples;
    in += step_samples * 4;
    out += step_samples * 4;
    samples -= step_samples;
  }
}

std::uint64_t deemphasis_lead_in(std::uint64_t at) {
  const std::uint64_t block = at - at % DEEMPHASIS_BLOCK_SAMPLES;
  return block == 0 ? at : at - (block - DEEMPHASIS_LEAD_SAMPLES);
}

std::uint64_t deemphasise_piece(std::uint64_t number, bool dither, std::uint64_t at,
                                const unsigned char* lead, unsigned char* pcm,
                                std::size_t samples) {
  deemphasis_state state = start_deemphasis(number, dither);
  const std::uint64_t lead_samples = deemphasis_lead_in(at);
  state.position = at - lead_samples;
  // The lead-in's own output is thrown away; only the state it leaves counts.
  std::vector<unsigned char> scratch(static_cast<std::size_t>(lead_samples) * 4);
  deemphasise(state, lead, false, scratch.data(), false, scratch.size() / 4);
  state.clipped = 0;
  deemphasise(state, pcm, false, pcm, false, samples);
  return state.clipped;
}
