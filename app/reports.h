// What a run tells the person at the terminal beyond the fixed lines that
// scripts read: the cause line after a failure, and the progress of a
// long run.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "app/progress.h"
#include "app/settings.h"
#include "input/frames.h"
#include "output/file_sink.h"

// Failures give their cause line on a run with a -- option, and on the
// plain command line when standard error is a terminal. Read failures
// name the input.
void start_reports(const run_settings& settings);

// --progress, --no-progress, or whether standard error is a terminal.
progress_mode progress_of(const run_settings& settings);

// The lines that name the files as the command line asks for them, with
// the progress line's hooks; `wave_input`: the input's header is skipped.
name_lines name_lines_of(const run_settings& settings, bool wave_input);

// The folder part of `path` as a cause line names it: "gone" for
// "gone/a.cue", "." for "a.cue".
std::string folder_named(const std::string& path);

// The bytes the input holds from `offset` on, as far as they are known: a
// regular file's size, or on a pipe the bytes up to the end of a WAVE
// header's data chunk; 0 when not known.
std::uint64_t input_length(const struct stat& input, off_t offset, const frame_reader& reader);
