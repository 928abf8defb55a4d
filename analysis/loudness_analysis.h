// ReplayGain 2.0 as an analysis: each file's integrated loudness by
// ITU-R BS.1770 (libebur128) and its sample peak; the album's loudness
// gates the blocks of every file together. A file's loudness state
// cannot be cut into pieces analysed apart and joined (its filters and
// its 400 ms blocks run across any cut), so it is an in-order analysis: a
// file made in pieces feeds it in order. A piece of it, should one be
// made, keeps its samples, and the merge in order feeds them to the state
// of the pieces before it: the figures are those of one pass, however
// the file was cut.
#pragma once

#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/analysis.h"

// ReplayGain 2.0's reference loudness, LUFS: a gain brings the audio to it.
constexpr double REPLAYGAIN_REFERENCE_LUFS = -18.0;

// A loudness state, freed with the last holder.
using loudness_state = std::shared_ptr<ebur128_state>;

// A file's (or the album's) ReplayGain figures. `has_gain` is false when
// no block reaches the absolute gate (-70 LUFS), as in digital silence:
// its loudness is -infinity and no gain is defined.
struct replaygain_figures {
  bool has_gain = false;
  double gain = 0;  // dB
  double peak = 0;  // the sample peak, a fraction of full scale
};

// The tags players read: REPLAYGAIN_{TRACK,ALBUM}_GAIN ("-7.89 dB") and
// _PEAK ("0.988525"); the gain left out when none is defined.
std::vector<analysis_tag> replaygain_tags(const replaygain_figures& figures, bool album);
// "-7.89" and "0.988525", as the listing shows them.
std::string gain_text(double gain);
std::string peak_text(double peak);

// The files of a run, for the album: each finished file's state joins it,
// on whichever thread the file is finished.
class loudness_album {
 public:
  void add(const loudness_state& state, double peak);
  // Once every file is finished.
  replaygain_figures figures() const;
  bool empty() const;

 private:
  mutable std::mutex lock_;
  std::vector<loudness_state> states_;
  double peak_ = 0;
};

class loudness_analysis : public track_analysis {
 public:
  // `album` (may be null) is given the state once the file is finished.
  explicit loudness_analysis(std::shared_ptr<loudness_album> album) : album_(std::move(album)) {}
  std::unique_ptr<track_analysis> piece() const override;
  void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
           std::size_t samples) override;
  void add_silence(std::uint64_t samples) override;
  void merge(const track_analysis& later) override;
  void finish(const track_place& place) override;
  std::vector<analysis_tag> tags() const override;
  bool in_order() const override { return true; }

  // Once finished.
  const replaygain_figures& figures() const { return figures_; }
  // A finished analysis's copy that joins no album, for a listing made of
  // the figures the run's own analyses took.
  std::unique_ptr<loudness_analysis> copy_for_listing() const {
    auto copy = std::make_unique<loudness_analysis>(*this);
    copy->album_ = nullptr;
    return copy;
  }

 private:
  void start_state();
  void feed(const std::int16_t* samples, std::size_t pairs);
  void feed_silence(std::uint64_t pairs);
  void feed_kept();

  std::shared_ptr<loudness_album> album_;
  // Set once the file's samples from its first on are being measured;
  // until then, and in a piece that does not start the file, the samples
  // are kept, interleaved, and the silence after them counted.
  loudness_state state_;
  std::vector<std::int16_t> kept_;
  std::uint64_t kept_silence_ = 0;
  // The largest magnitude of the samples given (here, or in the pieces
  // merged): taken as they are converted, on the thread that adds them.
  int peak_ = 0;
  replaygain_figures figures_;
};

// A maker of loudness analyses whose files join `album`.
analysis_maker loudness_maker(std::shared_ptr<loudness_album> album);
