// A FLAC job's audio, read again by position: the runs of input frames
// of one output file, then its added silence, as the encoders read each
// piece of it (flac/flac_jobs.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flac/flac_jobs.h"

// One file's audio as runs of input frames, then the added silence.
struct audio_run {
  std::uint64_t first_frame = 0, frames = 0;
  bool silence = false;
};

// The runs of the job's file: its input frames, those joined to it, and
// the batch's added silence.
std::vector<audio_run> runs_of(const flac_job& job, const flac_batch& batch);

// The bytes of audio in `runs`.
std::uint64_t bytes_of(const std::vector<audio_run>& runs);

// Reads `count` bytes of the file's audio from byte `offset` of it: by
// position, or from an image by a decoder of the piece's own. Ends the run
// when the input gives less than it did when the files were planned.
void read_audio(const std::vector<audio_run>& runs, const flac_batch& batch,
                std::uint64_t offset, std::size_t count, unsigned char* into);

// De-emphasises, when `filter` says so, the audio read_audio read into
// `pcm`: `count` bytes of the file's from byte `offset`, whose input
// samples end at byte `input_bytes` (the added silence after them is left
// as it is). The samples before the piece that the filter's state needs
// are read again. Gives the samples clipped.
std::uint64_t deemphasise_read(const std::vector<audio_run>& runs, const flac_batch& batch,
                               const job_deemphasis& filter, std::uint64_t offset,
                               unsigned char* pcm, std::size_t count, std::uint64_t input_bytes);

// FNV-1a over 8-byte words: a fingerprint that tells audio read twice
// apart when the input changed in between, at a few bytes a cycle.
std::uint64_t fingerprint_of(const std::vector<unsigned char>& audio);
