// Where a cutter's frames go. A cutter says which input frames make each
// output file and in what order; the file's sink is told each of them
// and does what its kind of output does: writes them (a raw or WAV file,
// a FLAC stream), counts them (a listing, a plan), or keeps them. A sink
// knows nothing of cutting, and a cutter nothing of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cd_audio.h"

// No place in the reader's ring: the frame lies elsewhere.
constexpr std::uint64_t NOT_IN_RING = UINT64_MAX;

struct frame_sink {
  virtual ~frame_sink() = default;
  // Input frame `index`, whose bytes are at `frame`; `ring_offset` is
  // where they lie in the reader's ring when they are the frame just read
  // there, NOT_IN_RING otherwise (a frame held back, or all zeros).
  virtual void take_frame(const unsigned char* frame, std::uint64_t index,
                          std::uint64_t ring_offset) = 0;
  // Whether the sink takes a run of audio frames at once, as they lie in
  // the ring, without looking at each: the common case's fast path.
  virtual bool takes_runs() const { return false; }
  // `count` input frames from `index` on, lying in one piece in the ring
  // from `ring_offset`. Only asked when takes_runs().
  virtual void take_run(std::uint64_t index, std::uint64_t count, std::uint64_t ring_offset) {
    (void)index, (void)count, (void)ring_offset;
  }
  // `frames` frames of digital silence added at the file's end.
  virtual void take_silence(std::size_t frames) = 0;
};

// Keeps the frames it is given, as they were read, one after another: a
// cutter that reads ahead holds them here until it knows their file.
struct holding_sink : frame_sink {
  std::vector<unsigned char>* frames = nullptr;
  void take_frame(const unsigned char* frame, std::uint64_t, std::uint64_t) override {
    frames->insert(frames->end(), frame, frame + FRAME_BYTES);
  }
  void take_silence(std::size_t) override {}
};
