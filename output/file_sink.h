// One kind of output file. The driver chooses one for the run; for each
// file a cutter fills, the kind is told the file's start, is given its
// frames through the frame sink it hands back, and is told its end. The
// lines that name the files, and the hooks a terminal's progress line
// needs, are the same for every kind.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output/deemphasis.h"
#include "output/output_file.h"
#include "output/output_kind.h"
#include "cut/frame_sink.h"
#include "cut/silence_cutter.h"

// Where file `number` is made: its folder (null on a dry run whose folder
// does not exist yet), its name there, and its path as lines show it.
struct output_place {
  const output_folder* folder = nullptr;
  std::string name, shown;
  // A template's folder, held open while the place (or a copy) lives, and
  // the way to open it again for a file made after the place is let go;
  // both empty for the output folder itself, held for the whole run.
  std::shared_ptr<const output_folder> held;
  std::function<std::shared_ptr<const output_folder>()> reopen;
};

// Names each file from its number, in one place for every kind; `make`:
// the folders a template's name leads into are made on the way.
using file_namer = std::function<output_place(std::uint64_t number, bool make)>;

// The lines on standard output that tell of the files, and the terminal's
// hooks: `on_file` is told the file being made, `before_line` clears a
// progress line before any line goes out. A name line may go out on
// another thread than the one that draws the progress (a FLAC file
// completed beside the run): `hold_line` clears the progress line and
// keeps it from being drawn again until `release_line`.
struct name_lines {
  bool print_done = false;  // each complete file's path alone (--print-done)
  bool null_ends = false;   // ended by a NUL instead of a newline
  bool wave_input = false;  // the first name line is followed by the header's
  void (*on_file)(const std::string& shown) = nullptr;
  void (*before_line)() = nullptr;
  void (*hold_line)() = nullptr;
  void (*release_line)() = nullptr;
};

// The line that names a file as it is begun ("NAME:"), unless only
// complete files are named.
void name_file(const name_lines& lines, const std::string& shown, bool first);
// Tells that a file is complete under its name: its path with
// --print-done, or (`named_when_done`, as FLAC files are) its name line.
void announce_done(const name_lines& lines, const std::string& shown, bool first,
                   bool named_when_done);
// Tells on standard error that de-emphasis held `clipped` samples of the
// file at full scale; nothing when none.
void note_clipped(const name_lines& lines, const std::string& shown, std::uint64_t clipped);

// Ends the run: file `shown`, of a kind whose files hold at least one
// sample (output_kind::empty_refused), has none.
[[noreturn]] void refuse_empty_file(const std::string& shown, const output_kind& kind);
// Tells the terminal's progress line of the file being made.
void tell_file(const name_lines& lines, const std::string& shown);
// Names file `number` for making it (its folders made), tells the
// progress line, and has a failure's cause line name it.
output_place start_named_file(const file_namer& namer, const name_lines& lines,
                              std::uint64_t number);

// What every kind's sink is made with: the row of its kind, the run's
// reader and input, the naming and the lines, and the rules every kind's
// files follow.
struct sink_context {
  const output_kind* kind = nullptr;
  frame_reader* reader = nullptr;
  const struct stat* input = nullptr;
  file_namer namer;
  name_lines lines;
  bool big_endian = false;  // the input's samples
  bool swap_bytes = false;  // ... which the files hold the other way round
  bool whole_or_nothing = false;  // written under a temporary name, renamed when complete
  bool no_clobber = false;  // an existing file of an output name is never replaced
  int silence_frames = 0;   // added to each file
  deemphasis_choice deemphasis;  // the files whose input audio is de-emphasised
};

struct file_sink {
  virtual ~file_sink() = default;
  // File `number` begins (`first`: the run's first). Gives the sink its
  // frames go to; null when they are only counted.
  virtual frame_sink* begin_file(std::uint64_t number, bool first) = 0;
  // Its frames are all given, `file` says which; completes it.
  virtual void end_file(const file_range& file) = 0;
  // The input has ended: what waits for the end is done.
  virtual void end_run() {}
};
