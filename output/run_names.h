// How a run names its files: numbered names or a template's, in the
// output folder (made for --dir), as name lines show them; the checks on
// those names that come before any file; and the files of this run's
// names that stand in the folder already.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/file_sink.h"
#include "flac/flac_file.h"
#include "output/output_kind.h"
#include "sheet/written_sheets.h"
#include "sheet/cue_input.h"

struct run_names {
  output_form kind = output_form::raw;
  std::string base;  // OUTFILE as typed: a base name, or a template
  std::string dir;   // --dir; empty: names are used as they stand
  bool templated = false;
  bool portable_names = false;
  bool no_clobber = false;
  // A sheet's tracks cut the input: their numbers are the ones a template
  // may name.
  bool cut_at_sheet = false;
  const cue_input* sheet = nullptr;
  // The tags of file `number` of `total` (0: not known), as a template
  // names it by.
  std::function<flac_tags(std::uint64_t number, std::uint64_t total)> tags;
  // The open output folder, and the base name inside it; null on a dry
  // run whose --dir does not exist yet: there is nothing in it to check.
  const output_folder* folder = nullptr;
  std::string base_in_folder;
};

// `name` in the output folder as name lines show it: behind --dir, or
// behind OUTFILE's folder.
std::string shown_path(const run_names& names, const std::string& name);
// File `number`'s path as lines show it; a template's, as typed.
std::string output_path(const run_names& names, std::uint64_t number);
// Where file `number` is made (`make`: a template's folders made on the
// way).
output_place place_of(const run_names& names, std::uint64_t number, bool make);
// place_of as the sinks ask it; `names` must outlive what is given.
file_namer namer_of(const run_names& names);
// Whether `name`, in the output folder, is one of this run's track files.
bool names_an_output(const run_names& names, const std::string& name);
// Whether `name` in `folder` is a silence run's numbered track file,
// whatever the number.
bool names_a_numbered_track(const run_names& names, const output_folder& folder,
                            const std::string& name);

// Makes the --dir folder (a dry run only checks that it could be made),
// opens the output folder into `folder` and sets names.folder; with
// --no-clobber, refuses a file of a numbered name that stands there.
void open_output_folder(run_names& names, output_folder& folder, bool dry_run);
// --template: every name of the `known` numbers (a sheet's) fits the file
// system and is the only one of its kind; with --no-clobber, none stands.
void check_templated_names(const run_names& names, const std::vector<std::uint64_t>& known);
// --no-clobber: a hidden track's file, known once the cutter has looked
// before track 1.
void refuse_existing_hidden_track(const run_names& names, std::uint64_t first_number);
// Gives `visit` each track file the run may write that a file stands at
// now, or could stand at; `known`: a sheet's numbers.
void visit_planned_tracks(const run_names& names, const std::vector<std::uint64_t>& known,
                          const std::function<void(const output_place&)>& visit);

// A file the run reads, as messages name it, and what it is.
struct file_read {
  enum { input, sheet, picture, log, database } kind;
  std::string shown;
  struct stat identity;
};

// Ends the run: the sheet that cuts the input is the input or an output.
[[noreturn]] void refuse_sheet_as_output(const std::string& sheet);

// Every file the run `reads` is told apart from every track file it may
// write (the `known` numbers: a sheet's) and from the --cue sheet at
// `cue_sheet` (null: none) before the first file is made, by what the
// names lead to (device and inode, through links) across every folder,
// and the cue sheet from the tracks by folder and name: a file written
// over one that is read would be lost, or read after it is changed.
void refuse_reads_as_writes(const run_names& names, const std::vector<std::uint64_t>& known,
                            const std::vector<file_read>& reads, const sheet_place* cue_sheet);

// --files-cue: opens the folder of the sheet at `place` into `folder`.
// The sheet may be none of the files the run `reads`, of its track files
// or the --cue sheet (`cue_sheet`, null: none); the names of the files
// `numbers` (those known now) must fit on a FILE line.
void open_files_cue_place(const sheet_place& place, output_folder& folder,
                          const std::vector<file_read>& reads, const run_names& names,
                          const sheet_place* cue_sheet, const std::vector<std::uint64_t>& numbers);
// The same for any file the run writes whole once its input has ended,
// `what` naming it in messages ("cue sheet", "report"), which may also be
// none of `written`, the other such files whose folders are open (the
// --cue and --files-cue sheets); no FILE line is asked of the track
// files' names.
void open_written_place(const sheet_place& place, output_folder& folder,
                        const std::vector<file_read>& reads, const run_names& names,
                        const std::vector<const sheet_place*>& written,
                        const std::vector<std::uint64_t>& numbers, const char* what);
