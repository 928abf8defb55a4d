// Encoding FLAC files on several threads at once, for an input that can be
// read again by position: each file is a run of the input's frames (and
// the short tracks joined to it), followed by the added silence. Every
// file is cut into pieces of whole FLAC blocks, which the encoders take,
// each reading its frames by position, and which are stitched into the
// file in order (flac/flac_stitch.h); each file's MD5 is summed in order
// on a thread of its own over the audio the encoders read, while they
// encode it. The encoders take pieces of several files in turn, so that
// the files are stitched side by side.
// Each file is written under a temporary name and renamed into place when
// complete; an image's files by a thread of their own, in order, once the
// image is checked, while the encoders go on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "flac/flac_file.h"
#include "flac/flac_stitch.h"
#include "output/output_file.h"
#include "input/encoded_input.h"
#include "base/workers.h"

// Whether a file's input audio is de-emphasised; its number seeds the
// dither.
struct job_deemphasis {
  bool on = false;
  std::uint64_t number = 0;
};

// One output file: its name in the folder, as name lines show it, and the
// input frames it holds.
struct flac_job {
  std::string name;
  std::string shown;
  std::uint64_t first_frame = 0;
  std::uint64_t frames = 0;
  flac_tags tags;
  const output_folder* folder = nullptr;  // where it is made; null: the batch's
  // When set, opens the folder it is made in (a template's), held only
  // while the file is made: the run holds no folder of a file not begun
  // or already named.
  std::function<std::shared_ptr<const output_folder>()> open_folder;
  // Further runs of input frames, (first frame, frames), after the first:
  // short tracks joined to this one.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
  track_place place;  // among the disc's tracks, for its analyses
  job_deemphasis deemphasis;
};

struct flac_batch {
  int input_fd = -1;
  off_t audio_start = 0;  // where frame 0 of the input is
  int silence_frames = 0;
  int level = 5;
  int jobs = 1;
  bool big_endian = false;  // the input's samples
  bool no_clobber = false;  // an existing file of an output name is never replaced
  flac_layout layout;  // every file's blocks beside its tags
  const output_folder* folder = nullptr;
  const struct stat* input = nullptr;
  worker_pool* workers = nullptr;  // the run's: the encoders and the namer
  // When set, called on the calling thread about ten times a second while
  // it waits for file `waiting_for`, with the input bytes encoded so far.
  std::function<void(std::uint64_t encoded, std::size_t waiting_for)> waiting;
  // Set for a FLAC or WavPack image or a timeline: reads `count` bytes of
  // its audio from byte `at` into `into`, and gives how many it read.
  std::function<std::size_t(std::uint64_t at, unsigned char* into, std::size_t count)> read_image;
  // Set for an image whose check runs beside the jobs: waits for it before
  // a file takes its final name, as a fault a job's own range does not show
  // (a frame lost or repeated, a wrong MD5) is found only by that check.
  std::function<void()> before_in_place;
  // Run on each piece beside its encoding, merged in order: the audio as
  // the input holds it, before any de-emphasis.
  analysis_settings analyses;
  bool deemphasis_dither = false;  // the de-emphasised files' rounding is dithered
  // When set, told on the calling thread of each de-emphasised file's
  // clipped samples, just before the file is announced.
  std::function<void(std::size_t file, std::uint64_t clipped)> clipped;
  // Pieces taken in the order of the input, file after file, where
  // reading them close behind one another is cheapest (an image whose
  // check decodes it in order), rather than of several files in turn.
  bool in_input_order = false;
};

// Piece `piece` of file `file` of a plan, encoded before the plan was
// complete (flac_head_start), its frames numbered.
struct early_piece {
  std::size_t file = 0, piece = 0;
  flac_piece frames;
  // Of the audio it was encoded from: the audio read again for the
  // file's MD5 must be the same.
  std::uint64_t fingerprint = 0;
};

// Makes every file of `files`, with up to batch.jobs encoders at once, and
// the pieces of them in `early` as they were encoded. Calls `completed(i)`
// on the calling thread for each file in order, once that file and every
// earlier one are whole under their names. Ends the run with "write fails"
// on any failure, its temporary files removed.
void encode_flac_files(const std::vector<flac_job>& files, const flac_batch& batch,
                       const std::function<void(std::size_t)>& completed,
                       std::vector<early_piece> early = {});
