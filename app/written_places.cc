#include "app/written_places.h"

#include <sys/stat.h>

#include "app/reports.h"
#include "base/cause.h"
#include "base/temporaries.h"
#include "output/naming.h"
#include "output/output_file.h"
#include "output/output_kind.h"
#include "sheet/cue_sheet.h"

sheet_place cue_place(const written_places& places, const run_settings& settings) {
  return {&places.cue_folder, places.cue_name, settings.cue_path, folder_named(settings.cue_path)};
}

namespace {

// Where --report writes the listing.
sheet_place report_place(const written_places& places, const run_settings& settings) {
  return {&places.report_folder, places.report_name, settings.report,
          folder_named(settings.report)};
}

}  // namespace

void open_files_cue_folder(written_places& places, const run_settings& settings,
                           const std::vector<file_read>& read, const run_names& names,
                           std::vector<std::uint64_t> numbers) {
  places.files_cue_name = name_part(settings.files_cue);
  const sheet_place cue = cue_place(places, settings);
  open_files_cue_place({&places.files_cue_folder, places.files_cue_name, settings.files_cue,
                        folder_named(settings.files_cue)},
                       places.files_cue_folder, read, names,
                       settings.cue_path.empty() ? nullptr : &cue, numbers);
  remove_temporaries_on_signals();
}

void open_report_folder(written_places& places, const run_settings& settings,
                        const std::vector<file_read>& read, const run_names& names,
                        std::vector<std::uint64_t> numbers) {
  places.report_name = name_part(settings.report);
  // Nor over the --cue or --files-cue sheet, whose folders are open.
  const sheet_place cue = cue_place(places, settings);
  const sheet_place files_cue = {&places.files_cue_folder, places.files_cue_name,
                                 settings.files_cue, folder_named(settings.files_cue)};
  std::vector<const sheet_place*> written;
  if (!settings.cue_path.empty()) written.push_back(&cue);
  if (!settings.files_cue.empty()) written.push_back(&files_cue);
  open_written_place(report_place(places, settings), places.report_folder, read, names, written,
                     numbers, "report");
  remove_temporaries_on_signals();
}

void write_cue_sheet(const written_places& places, const run_settings& settings,
                     const written_tracks& tracks, const input_source& source,
                     const std::string& input_path, bool big_endian) {
  if (source.is_timeline()) {
    write_input_sheet(tracks, source.cue_file_lines(settings.cue_path, big_endian), true,
                      cue_place(places, settings));
    return;
  }
  const char* type = source.cue_file_type(big_endian);
  const std::string input = is_standard_input(settings)
                                ? "-"
                                : path_from_folder(folder_part(settings.cue_path), input_path);
  write_input_sheet(tracks, {{input, type, 0}}, false, cue_place(places, settings));
}

void write_files_cue(const written_places& places, const run_settings& settings,
                     const written_tracks& tracks, const std::vector<made_file>& made,
                     bool big_endian) {
  const char* kind_type = kind_of(settings.kind).sheet_type;
  const char* type = kind_type != nullptr ? kind_type : big_endian ? "MOTOROLA" : "BINARY";
  write_files_sheet(tracks, made, type,
                    {&places.files_cue_folder, places.files_cue_name, settings.files_cue, ""});
}

void write_report(const written_places& places, const run_settings& settings,
                  const std::string& text, const std::string& database_file) {
  // A silence run's database file is found only once the disc is cut; the
  // report goes over no file the run read.
  struct stat read, target;
  if (!database_file.empty() && stat(database_file.c_str(), &read) == 0 &&
      fstatat(places.report_folder.fd, places.report_name.c_str(), &target, 0) == 0 &&
      same_file(read, target))
    fail("won't write the report over %s\n", settings.report.c_str());
  set_output_subject(settings.report);
  write_whole_file(places.report_folder, places.report_name, text);
}
