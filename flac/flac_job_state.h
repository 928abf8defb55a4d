// What the FLAC jobs share of a plan: each file's pieces as they are
// encoded, stitched and summed, and the files named so far; and the
// summing of a file's pieces, in order, into its MD5 and analyses, on a
// thread of its own beside the encoders (flac/flac_file_sums.cc).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "base/md5.h"
#include "base/temporaries.h"
#include "base/workers.h"
#include "flac/flac_job_audio.h"
#include "flac/flac_jobs.h"
#include "flac/flac_stitch.h"

namespace flac_job_state {

// The files done so far, shared between the encoders, the thread that
// names them and the thread that announces them.
struct progress {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> closed;  // whole under its temporary name
  std::vector<bool> done;    // whole under its final name
  std::size_t first_unnamed = 0;  // the first file not done
  bool naming = false;  // a thread is naming file first_unnamed
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> encoded{0};  // input bytes, all files together
};

// A piece encoded, waiting for its turn in its file.
struct encoded_piece {
  flac_piece frames;
};

// A piece's audio as its encoder read it, and its analyses, for the
// file's MD5 and analyses; summed while the encoder encodes it.
struct piece_audio {
  std::vector<unsigned char> pcm;  // as encoded: de-emphasised if the file is
  // The audio as stored, for the in-order analyses, when `pcm` is
  // de-emphasised; else empty, and they take `pcm`.
  std::vector<unsigned char> stored;
  file_analyses analyses;  // of the analyses that take pieces
  std::uint64_t clipped = 0;  // by its de-emphasis
};

// One file being stitched: its pieces come in any order, and go into the
// file in theirs.
struct file_state {
  std::mutex lock;
  std::vector<audio_run> runs;
  std::uint64_t bytes = 0;
  std::size_t pieces = 0, stitched = 0;
  std::vector<std::unique_ptr<encoded_piece>> ready;
  std::shared_ptr<const output_folder> folder;  // a template's, while the file is made
  temporary_file temporary;
  std::FILE* out = nullptr;
  flac_stitch stitch;
  std::vector<char> buffer;
  // Its analyses: their kinds, for each piece, and the file's own: the
  // pieces summed so far merged, and the in-order analyses fed.
  file_analyses analysis_kinds, analyses;
  bool analysed_in_order = false;  // some analyses are in-order
  std::uint64_t input_bytes = 0;  // its audio before the added silence
  // The file's MD5 and analyses, summed over its pieces' audio in order,
  // on a thread of its own beside the encoders and the stitch (by the
  // stitch when no thread is to be had). The encoders hand over each
  // piece's audio as they read it; one encoded ahead of the plan holds
  // none, and is read again by position, and must have the fingerprint of
  // the audio its frames were encoded from.
  std::mutex sum_lock;
  std::condition_variable sum_changed;
  std::vector<std::shared_ptr<const piece_audio>> audio;
  std::vector<std::uint64_t> fingerprints;  // of the pieces encoded ahead
  std::vector<bool> early;
  // A piece the encoders took is held (plan.held) until it is both
  // stitched and summed: 2 for each not yet done, under sum_lock.
  std::vector<std::uint8_t> holds;
  std::size_t summed = 0;
  md5_sum md5;
  bool summed_all = false;  // under sum_lock
  // Under `lock`: whether a thread sums the file, decided once, before
  // its first piece is stitched.
  bool summer_decided = false, summed_apart = false;
  std::uint64_t clipped = 0;  // by its de-emphasis, counted as the MD5 sums it
};

// Every piece of every file, in the order the encoders take them:
// (file, piece).
struct piece_plan {
  std::vector<std::pair<std::size_t, std::size_t>> order;
  std::size_t piece_bytes = 0;
  std::vector<std::unique_ptr<file_state>> files;
  // A piece is taken only while fewer than `window` pieces are held (being
  // encoded, or waiting to be stitched), so memory is bounded by the jobs,
  // and only for one of the `window` files from the first not yet named,
  // so that the temporary files held are bounded by the jobs too.
  std::size_t window = 1, taken = 0, held = 0;
  // Set when a thread of its own names the files in order: the encoders
  // then go on with the next files while an image's check runs. Without
  // it, the encoder that closes a file names it.
  bool namer = false;
  std::unique_ptr<worker_group> summers;  // each file's MD5 and analyses
};

// Lets go of piece `k` of the file for one of its two holders (the stitch
// and the sum); the window gains a place once both are done with it.
void release_piece(piece_plan& plan, progress& shared, file_state& file, std::size_t k);
// Sums piece `k`'s audio into the file's MD5 and merges its analyses:
// `audio`, as its encoder handed it over, or for a piece encoded ahead
// (null), its audio read again.
void sum_piece(const flac_job& job, const flac_batch& batch, std::uint64_t piece_bytes,
               file_state& file, std::size_t k, const piece_audio* audio);
// Waits for piece `k`'s audio (none for a piece encoded ahead); under
// sum_lock.
std::shared_ptr<const piece_audio> audio_of(file_state& file, std::size_t k,
                                            std::unique_lock<std::mutex>& locked);
// Starts the thread that sums file `i`, unless it is decided; under the
// file's lock.
void start_summer(const std::vector<flac_job>& files, const flac_batch& batch, piece_plan& plan,
                  progress& shared, std::size_t i);

}  // namespace flac_job_state
