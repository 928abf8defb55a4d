// --accuraterip and --check-log before any file is made: the log read,
// and where a sheet gives the tracks and the input's length is known, the
// database found to hold this disc and the log to name its audio tracks.
// A silence run's disc is known only once it is cut: both are matched to
// it then, by the listing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/ripper_log.h"
#include "app/settings.h"
#include "sheet/cue_input.h"

struct proof_inputs {
  ripper_log log;  // --check-log's
  // --accuraterip: the database's frame-450 sums, sorted, when known
  // before the input is read (null: not known).
  std::shared_ptr<const std::vector<std::uint32_t>> frame450_sums;
};

// `sheet` cuts the input when `cut_at_sheet`; `input_frames` is the
// input's length, UINT64_MAX when not known. Ends the run on a log that
// can't be read or doesn't fit, or a database without this disc.
// The --accuraterip file the run reads, where it is known before any file
// is made: the file given, or the disc's file in the folder given once a
// sheet gives the tracks and the input's length is known (`sheet`,
// `input_frames` as read_proofs takes them). Empty when not known, or
// none is given.
std::string database_file(const run_settings& settings, bool cut_at_sheet,
                          const cue_input& sheet, std::uint64_t input_frames);

proof_inputs read_proofs(const run_settings& settings, bool cut_at_sheet, const cue_input& sheet,
                         std::uint64_t input_frames);
