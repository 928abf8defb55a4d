// De-emphasis of pre-emphasised CD audio: the 50/15 us shelf as one biquad
// at 44.1 kHz, in double precision, each channel on its own, its state
// carried across the track from silence; the output rounded to 16 bits
// (optionally with TPDF dither) and clipped at full scale, the clipped
// samples counted.
//
// The state is made afresh at every DEEMPHASIS_BLOCK_SAMPLES of the
// track, from silence and the DEEMPHASIS_LEAD_SAMPLES input samples before
// that point. The filter's poles (0.644 and 0.410) forget a state in a few
// dozen samples (0.644^128 < 1e-24), so that is the carried state to far
// below one LSB; and it makes a sample's output depend on nothing before
// its block's lead-in, so a track filtered in pieces that start on a
// block (every FLAC piece does) gives bit for bit what the whole track
// gives at once, and blocks may be filtered side by side (four at once
// with AVX2) with the same bits as one after another. The dither is a
// function of the track's seed and the sample's position, for the same
// reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr std::size_t DEEMPHASIS_BLOCK_SAMPLES = 7680;  // divides every FLAC piece
constexpr std::size_t DEEMPHASIS_LEAD_SAMPLES = 128;

// Which files of a run are de-emphasised, by their number; none when
// `filters` is empty.
struct deemphasis_choice {
  std::function<bool(std::uint64_t number)> filters;
  bool dither = false;  // TPDF dither before the rounding

  bool of(std::uint64_t number) const { return filters && filters(number); }
};

// One track's filter.
struct deemphasis_state {
  std::uint64_t position = 0;  // the track's samples (stereo pairs) filtered so far
  std::uint64_t seed = 0;
  bool dither = false;
  double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
  // The input samples of the current block's last DEEMPHASIS_LEAD_SAMPLES
  // seen so far: the next block's lead-in.
  std::int16_t lead[DEEMPHASIS_LEAD_SAMPLES][2] = {};
  std::uint64_t clipped = 0;  // samples (of one channel) held at full scale
};

// The filter of track `number`, from the track's first sample.
deemphasis_state start_deemphasis(std::uint64_t number, bool dither);

// Filters `samples` stereo pairs of 16-bit samples at `in` (big-endian
// when `in_big`), the track's next, into `out` (big-endian when
// `out_big`); `out` may be `in`.
void deemphasise(deemphasis_state& state, const unsigned char* in, bool in_big,
                 unsigned char* out, bool out_big, std::size_t samples);

// A piece of a track that starts at sample `at`: the filter must first be
// given the samples [at - deemphasis_lead_in(at), at) of the track, as
// deemphasise_piece takes them.
std::uint64_t deemphasis_lead_in(std::uint64_t at);

// Filters a piece of track `number` in place: `samples` little-endian
// pairs at `pcm` from sample `at` of the track, after `lead` (the
// deemphasis_lead_in(at) pairs before them). Gives the clipped samples of
// the piece.
std::uint64_t deemphasise_piece(std::uint64_t number, bool dither, std::uint64_t at,
                                const unsigned char* lead, unsigned char* pcm,
                                std::size_t samples);
