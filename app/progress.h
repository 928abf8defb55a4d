// How far a long run has come, on standard error: the share of the input
// done (when its length is known), the speed as a multiple of real time,
// the time left and the file being written. On a terminal it is one line,
// redrawn in place at most ten times a second and erased when the run
// ends, so that the terminal keeps only the lines it would have without
// it; asked for without a terminal, it is one line a second.
#pragma once

#include <cstdint>
#include <string>

#include "input/frames.h"

enum class progress_mode { off, redrawn, lines };

// The mode of a run: `asked` is --progress, `refused` --no-progress,
// `terminal` whether standard error is one.
progress_mode choose_progress(bool asked, bool refused, bool terminal);

// From now on every few blocks the reader reads move the progress on.
// `total` is the input's length in bytes from where reading began, 0 when
// it is not known (a pipe).
void start_progress(progress_mode mode, frame_reader& reader, std::uint64_t total);

// Moves the progress on to `done` bytes of the input, for a run whose
// reading the reader does not see (FLAC files encoded at once); drawn
// when a redraw is due.
void progress_at(std::uint64_t done);

// The file being written now. The line, if drawn, is erased, so that a
// name line printed next starts on a clean line; the next redraw brings
// it back.
void progress_file(const std::string& shown);
// Whether progress is being shown.
bool progress_shown();
// Erases the line, if drawn, until the next redraw.
void hide_progress();
// Erases the line and keeps it from being drawn, on any thread, until
// release_progress: for lines printed on another thread than the one
// that draws it.
void hold_progress();
void release_progress();
// Erases the line for good.
void end_progress();

// The figures as one line, without its line end: `done` of `total` bytes
// (total 0: not known) after `seconds` of the run. Within `width` bytes
// (0: any), `file` is shortened in its middle so that its end shows, or
// left out when the figures leave it no room.
std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds,
                          const std::string& file, std::size_t width = 0);
