// The files a run writes beside its outputs, each through a handle on its
// own folder: the --cue sheet, the --files-cue sheet and the --report.
// Each place is opened and checked before any file is made, and written
// once every file is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.h"
#include "input/input_source.h"
#include "output/output_file.h"
#include "output/run_names.h"
#include "sheet/written_sheets.h"

struct written_places {
  output_folder cue_folder;
  std::string cue_name;
  output_folder files_cue_folder;
  std::string files_cue_name;
  output_folder report_folder;
  std::string report_name;
};

// Where --cue writes its sheet.
sheet_place cue_place(const written_places& places, const run_settings& settings);

// --files-cue and --report: each place gets its folder's handle, and may
// be none of the files the run reads (`read`) or writes (the files
// `numbers` of `names`, the --cue sheet; for the report, the --files-cue
// sheet, whose folder is opened first). Every file's name must fit on a
// --files-cue sheet's FILE line; those of a sheet's tracks are known now.
void open_files_cue_folder(written_places& places, const run_settings& settings,
                           const std::vector<file_read>& read, const run_names& names,
                           std::vector<std::uint64_t> numbers);
void open_report_folder(written_places& places, const run_settings& settings,
                        const std::vector<file_read>& read, const run_names& names,
                        std::vector<std::uint64_t> numbers);

// --cue: the input's FILE lines (a timeline's each, or the input read at
// `input_path`), of the type their content says.
void write_cue_sheet(const written_places& places, const run_settings& settings,
                     const written_tracks& tracks, const input_source& source,
                     const std::string& input_path, bool big_endian);
// --files-cue: the files made hold the kind's type of samples.
void write_files_cue(const written_places& places, const run_settings& settings,
                     const written_tracks& tracks, const std::vector<made_file>& made,
                     bool big_endian);
// --report: the real run's listing, whole; never over `database_file`,
// the database's file the listing read (empty: none).
void write_report(const written_places& places, const run_settings& settings,
                  const std::string& text, const std::string& database_file);
