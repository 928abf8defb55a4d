#include "output/deemphasis.h"

#include <algorithm>
#include <vector>

namespace {

// The 50/15 us de-emphasis shelf at 44,100 Hz: within 0.06 dB of the ideal
// curve up to 20 kHz (-0.37 dB at 1 kHz, -7.60 dB at 10 kHz).
constexpr double B0 = 0.4603507789, B1 = -0.2844082119, B2 = 0.0338887723;
constexpr double A1 = -1.0542914628, A2 = 0.2641228020;

static_assert(DEEMPHASIS_BLOCK_SAMPLES % DEEMPHASIS_LEAD_SAMPLES == 0,
              "a block's lead-in lies at the start of the lead ring");

// Full scale, and where the rounding reaches past it.
constexpr double HIGHEST = 32767.5, LOWEST = -32768.5;

inline int sample_at(const unsigned char* at, bool big) {
  const unsigned first = big ? at[1] : at[0], second = big ? at[0] : at[1];
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(first | second << 8));
}

inline void put_sample(unsigned char* at, bool big, int value) {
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

// Triangular dither of +-1 LSB for channel `channel` of sample `position`:
// the sum of two uniform values, from one counter's bits.
inline double dither_at(std::uint64_t seed, std::uint64_t position, int channel) {
  const std::uint64_t bits = mixed(seed ^ (position * 2 + static_cast<unsigned>(channel)));
  constexpr double UNIT = 1.0 / 16777216.0;  // 2^-24
  return static_cast<double>(bits >> 40) * UNIT + static_cast<double>(bits & 0xffffff) * UNIT -
         1.0;
}

// One step of channel `c`'s biquad (direct form I: its state is the last
// two inputs and the last two unrounded outputs).
inline double step(deemphasis_state& s, int c, double x) {
  const double y = B0 * x + B1 * s.x1[c] + B2 * s.x2[c] - A1 * s.y1[c] - A2 * s.y2[c];
  s.x2[c] = s.x1[c];
  s.x1[c] = x;
  s.y2[c] = s.y1[c];
  s.y1[c] = y;
  return y;
}

// The state made afresh at a block's start: from silence, through the
// lead-in before it.
void restart(deemphasis_state& s) {
  for (int c = 0; c < 2; ++c) s.x1[c] = s.x2[c] = s.y1[c] = s.y2[c] = 0.0;
  if (s.position == 0) return;
  for (const auto& pair : s.lead) {
    step(s, 0, pair[0]);
    step(s, 1, pair[1]);
  }
}

// Rounds `y` to 16 bits (half up), held at full scale and counted.
inline int rounded(deemphasis_state& s, double y) {
  if (y >= HIGHEST) {
    ++s.clipped;
    return 32767;
  }
  if (y < LOWEST) {
    ++s.clipped;
    return -32768;
  }
  // y + 32768.5 lies in [0, 65536): truncation is its floor.
  return static_cast<int>(y + 32768.5) - 32768;
}

// `samples` pairs within one block.
template <bool IN_BIG, bool OUT_BIG, bool DITHER>
void filter_run(deemphasis_state& s, const unsigned char* in, unsigned char* out,
                std::size_t samples) {
  for (std::size_t i = 0; i < samples; ++i, in += 4, out += 4) {
    const int left = sample_at(in, IN_BIG), right = sample_at(in + 2, IN_BIG);
    auto& lead = s.lead[s.position % DEEMPHASIS_LEAD_SAMPLES];
    lead[0] = static_cast<std::int16_t>(left);
    lead[1] = static_cast<std::int16_t>(right);
    double y_left = step(s, 0, left), y_right = step(s, 1, right);
    if (DITHER) {
      y_left += dither_at(s.seed, s.position, 0);
      y_right += dither_at(s.seed, s.position, 1);
    }
    put_sample(out, OUT_BIG, rounded(s, y_left));
    put_sample(out + 2, OUT_BIG, rounded(s, y_right));
    ++s.position;
  }
}

template <bool DITHER>
void filter_run_in(deemphasis_state& s, const unsigned char* in, bool in_big, unsigned char* out,
                   bool out_big, std::size_t samples) {
  if (in_big && out_big) filter_run<true, true, DITHER>(s, in, out, samples);
  else if (in_big) filter_run<true, false, DITHER>(s, in, out, samples);
  else if (out_big) filter_run<false, true, DITHER>(s, in, out, samples);
  else filter_run<false, false, DITHER>(s, in, out, samples);
}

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
    if (into_block == 0) restart(s);
    const std::size_t step_samples = std::min(samples, DEEMPHASIS_BLOCK_SAMPLES - into_block);
    if (s.dither) filter_run_in<true>(s, in, in_big, out, out_big, step_samples);
    else filter_run_in<false>(s, in, in_big, out, out_big, step_samples);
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
