// How each kind's sink is made, as its row in the table of kinds says
// (output/output_kind.h), and the dry run's listing, which stands in for
// any kind: what a sink needs beyond the context every sink shares is
// given once, in sink_parts, and each maker takes its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analysis/analysis.h"
#include "output/file_sink.h"
#include "flac/flac_file.h"
#include "flac/flac_jobs.h"
#include "listing/listing_sink.h"
#include "base/workers.h"

struct sink_parts {
  sink_context shared;
  // Raw and WAV files: a block of reader->block_bytes, for bytes that are
  // not in the ring; with `remove_unfinished`, a file written under its
  // name is removed should the run end before it is complete.
  unsigned char* block = nullptr;
  bool remove_unfinished = false;
  // FLAC files: the encoders' level and number, the blocks beside the
  // tags (a seek table is added where the length is known), and the tags
  // of file `number` of `total` tracks (0: not known).
  int level = DEFAULT_FLAC_LEVEL;
  int jobs = 1;
  flac_layout layout;
  std::function<flac_tags(std::uint64_t number, std::uint64_t total)> tags;
  // The input can be read again by position (a regular file, an image, a
  // timeline): its files are planned first, then encoded at once. `reread`
  // sets how the encoders read it, in the output folder `folder`.
  bool rereadable = false;
  std::function<void(flac_batch&)> reread;
  const output_folder* folder = nullptr;
  worker_pool* workers = nullptr;  // the run's: the encoders, the completing file
  analysis_settings analyses;  // what each file's real samples are given to
  bool hidden_track_first = false;  // file 0 is no track of the disc's
  // With a progress line: told of the input bytes encoded so far.
  void (*on_encoded)(std::uint64_t bytes) = nullptr;
  // A kind encoded whole: its encoder's setting, as its option gave it
  // ("" for the kind's default).
  std::string encoder_setting;
};

// The FLAC encoders at once: `jobs` (--jobs), or when it is 0, by the
// processors the run may use and whether the input is a regular file.
int encoder_count(int jobs, bool regular_input);

// The makers the rows name.
std::unique_ptr<file_sink> make_ring_files(const sink_parts& parts);
std::unique_ptr<file_sink> make_flac_files(const sink_parts& parts);
// A kind encoded whole, by the row's encoder (encode/encoder_jobs.h).
std::unique_ptr<file_sink> make_encoded_files(const sink_parts& parts);

// The dry run: `listing` says what it lists; the rest comes from the
// kind's parts, and it holds as many files at once as the kind's sink
// would.
std::unique_ptr<file_sink> make_listing(const sink_parts& parts, listing_settings listing);
