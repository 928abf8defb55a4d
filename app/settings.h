// The command line: options, the positional arguments and what they ask
// for. Reading it changes nothing (with --from-cue it looks whether the
// first argument names a file): errors come back as messages, and the
// driver decides what to print.
#pragma once

#include <string>
#include <vector>

#include "flac/flac_file.h"
#include "output/output_kind.h"
#include "cut/silence_cutter.h"

// The largest number of silent frames that may be added to each file.
constexpr int MAX_SILENCE_FRAMES = 32767;
// The longest gap that --min-gap accepts: one minute.
constexpr int MAX_MIN_GAP_FRAMES = 4500;
constexpr int MAX_THRESHOLD = 32767;
// The longest --min-track: a minute, held in memory while it is decided.
constexpr int MAX_MIN_TRACK_FRAMES = 4500;

// What arguments 3 and 4 say. They may stand in either order: one that
// starts with "W" or "w" selects WAV mode, a number gives the count.
struct mode_and_count {
  bool wav_mode = false;
  long long silence_frames = 0;          // the count as typed
  const char* count_argument = nullptr;  // where the count came from
};

// The decimal value at the start of `text`: leading blanks and tabs, one
// optional sign, then digits up to the first non-digit. No digits gives 0.
// Values too large for any count are held at a large bound, not wrapped.
long long parse_decimal(const char* text);

// Reads WAV mode and the added-silence count from the arguments after the
// input and base name. `extra` points at argument 3 and holds `count` of
// them (0 to 2 are looked at).
mode_and_count read_settings(char* const* extra, int count);

// --picture=auto: the cover is looked for beside the sheet and the image.
constexpr const char* AUTO_PICTURE = "auto";

// Everything a run needs to know, checked.
struct run_settings {
  enum action_kind { split, usage, help, version } action = split;
  std::string input_path;  // "-" is standard input
  std::string base;        // the output base name, as typed
  output_form kind = output_form::raw;  // WAV by argument 3 or 4, another by its option
  // The option that chose the kind (--flac), and another kind's option
  // given beside it, refused; null for none.
  const char* kind_option = nullptr;
  const char* other_kind_option = nullptr;
  // A kind encoded whole: its encoder's setting, as its option gave it;
  // empty for the kind's default.
  std::string encoder_setting;
  int silence_frames = 0;
  std::string folder;    // --dir; empty: names are used as they stand
  bool dry_run = false;  // --list
    std::string cue_path;  // --cue; empty: no sheet
  std::string files_cue;  // --files-cue: a sheet of the files made; empty: none
  bool print_done = false;  // --print-done: only finished paths on stdout
  bool null_ends = false;   // --null: each such path ends in a NUL byte
  bool atomic = false;      // --atomic: files appear under their names whole
    bool no_clobber = false;  // --no-clobber: refuse if any output name exists
  int flac_level = DEFAULT_FLAC_LEVEL;  // --flac-level
  bool flac_level_given = false;
  long flac_padding = -1;   // --flac-padding: bytes; -1: the default
  std::string picture;      // --picture: a front cover for FLAC files, or AUTO_PICTURE
  bool templated = false;   // --template: OUTFILE names each file from its track
  bool portable_names = false;  // --portable-names: names any file system accepts
  int min_track = 0;        // --min-track: shorter files join the one before; 0: off
    int jobs = 0;             // --jobs: encoders at once; 0: one per processor
  std::string from_cue;     // --from-cue: a sheet's tracks cut the input
  // --from-cue with OUTFILE alone: the input is what the sheet's FILE
  // lines name, found once the sheet is read; input_path is empty till then.
  bool input_from_sheet = false;
  bool embedded_cue = false;  // --embedded-cue: the sheet inside the input cuts it
  // --byte-order: the input's samples; unset, a MOTOROLA sheet says big.
  enum class byte_order { unset, little, big } order = byte_order::unset;
  bool checksums = false;   // --checksums: CRC-32 and AccurateRip in the listing
  bool json = false;        // --json: the listing as one JSON document
  bool progress = false;     // --progress: shown without a terminal too
  bool no_progress = false;  // --no-progress: never shown
  bool gaps_given = false;  // --gaps was given (--from-cue's default differs)
  bool min_gap_given = false, threshold_given = false;
  split_rules rules;
  // Any argument starting with "--" was given (an option, or "--" itself).
  bool any_option = false;
  // After a refused value: the line that says what the option takes
  // ("--gaps must be drop, append or prepend"), without a line end; or
  // empty.
  std::string refusal_detail;
};

// Reads the whole command line into `settings`. Gives an empty string, or
// the one-line message (ending in a line end) that refuses the command line.
std::string read_command_line(int argc, char* const* argv, run_settings& settings);
