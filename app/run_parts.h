// The parts a run's sink is made of that the command line and the input
// say, of whatever kind, and what the listing lists beside them; the
// driver adds what its own parts give (the names' namer, the source's
// tags and how it is read again).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ripper_log.h"
#include "app/settings.h"
#include "cut/cutter.h"
#include "flac/flac_file.h"
#include "input/input_source.h"
#include "listing/listing_sink.h"
#include "output/kind_sinks.h"
#include "sheet/cue_input.h"

// The tags the run itself gives leave out the source's of the same
// kind: --replaygain's figures (`measured`) stand alone, with none of the
// sheet's or the image's (a reference loudness of theirs included), and a
// de-emphasised (`filtered`) file's audio is no longer pre-emphasised.
void drop_replaced_tags(bool measured, bool filtered, flac_tags& tags);

// Whether file `number` is de-emphasised: every file with --deemphasis=all;
// with --deemphasis, a track `sheet` flags FLAGS PRE. A hidden track lies
// in track 1's pregap, which a disc marks with track 1's flags.
bool deemphasised(const run_settings& settings, const cue_input& sheet, std::uint64_t number);

// The FLAC files' blocks beside the tags: --flac-padding (-1: the
// encoder's own), and the cover, if any.
flac_layout layout_of(int padding, const flac_picture* picture);

// Files are written under a temporary name and renamed into place.
bool whole_or_nothing(const run_settings& settings);

// The real run lists its files too: for --report, and for the checks of
// --accuraterip and --check-log.
bool lists_real_run(const run_settings& settings);

// What the run's sink is made of that the command line and the input
// say, of whatever kind; the rest comes from the run's parts.
sink_parts parts_of(const run_settings& settings, input_source& source, bool big_endian);

// What the dry run lists beside the command line's choices: the input as
// it was before the cut began, and the cut.
struct listed_run {
  std::string input_name;
  bool wave_input = false;
  std::uint64_t input_frames = UNKNOWN_FRAMES;
  bool cut_at_sheet = false;
  const cutter* cut = nullptr;
  const cue_input* sheet = nullptr;
  // --check-log's log, and --accuraterip's frame-450 sums when known.
  const ripper_log* log = nullptr;
  std::shared_ptr<const std::vector<std::uint32_t>> frame450_sums;
};

// The listing of the files `run` would make, as `settings` ask it.
listing_settings listing_of(const run_settings& settings, const listed_run& run);
