
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/run.h"
#include "app/help_text.h"
#include "sheet/cut_sheet.h"
#include "input/image_input.h"
#include "input/input_source.h"
#include "app/progress.h"
#include "app/proofs.h"
#include "app/reports.h"
#include "app/settings.h"
#include "app/written_places.h"
#include "app/run_parts.h"
#include "input/sheet_files.h"
#include "analysis/analysis_report.h"
#include "analysis/loudness_analysis.h"
#include "sheet/cue_sheet.h"
#include "output/file_sink.h"
#include "flac/flac_file.h"
#include "output/kind_sinks.h"
#include "output/naming.h"
#include "output/output_file.h"
#include "output/album_gain.h"
#include "output/cover.h"
#include "output/picture.h"
#include "listing/report_sink.h"
#include "output/run_names.h"
#include "output/template_name.h"
#include "sheet/timeline_sheet.h"
#include "sheet/written_sheets.h"
#include "base/cause.h"
#include "base/cd_audio.h"
#include "sheet/cue_input.h"
#include "cut/sheet_cutter.h"
#include "input/encoded_input.h"
#include "base/failure.h"
#include "input/frames.h"
#include "cut/joining_cutter.h"
#include "cut/silence_cutter.h"
#include "base/temporaries.h"
#include "input/timeline_input.h"
#include "input/wave_input.h"
#include "base/workers.h"

namespace {

// Everything one run holds, for its whole length.
struct run_record {
  explicit run_record(const run_settings& given)
      : settings(given),
        input_path(given.input_path),
        sheet_name(given.from_cue),
        cut_at_sheet(!given.from_cue.empty() || given.embedded_cue),
        rules(given.rules) {
    names.kind = given.kind;
    names.base = given.base;
    names.dir = given.folder;
    names.templated = given.templated;
    names.portable_names = given.portable_names;
    names.no_clobber = given.no_clobber;
    names.cut_at_sheet = cut_at_sheet;
    names.sheet = &sheet;
    names.tags = source.file_tags(sheet);
  }
  // The command line, as resolved; what the run learns of its input and
  // sheet is kept beside it.
  const run_settings settings;
  std::string input_path;  // the input: as named, or as the sheet names it
  std::string sheet_name;  // the sheet that cuts it, as messages name it
  bool cut_at_sheet;
  split_rules rules;  // the byte order as the sheet or the files give it
  bool input_closed = false;  // descriptor 0 was closed when the run began
  std::vector<unsigned char> output_buffer;  // one output file at a time: a read block
  input_source source;
  // The source's reader and identity, as the sinks are given them.
  frame_reader& reader = source.reader;
  struct stat& input_stat = source.stat;
  // The folder the outputs go to, and their base name inside it. On a dry
  // run whose --dir does not exist yet it is not open: there is nothing in
  // it to check.
  output_folder folder;
  run_names names;  // how the files are named; its folder is `folder`, once open
  // The sheets and the report written beside the files; --files-cue's
  // files made, in order.
  written_places written;
  std::vector<made_file> made;
  // --replaygain: the files' loudness, for the album, and the number of
  // every file made, to give each the album's figures at the end.
  std::shared_ptr<loudness_album> album;
  std::vector<std::uint64_t> numbers_made;
  // The real run's listing, of the files as they are made.
  report_sink* report = nullptr;
  // --check-log's log and --accuraterip's sums, read before any file.
  proof_inputs proofs;
  // Every track checked proved good (status 3 if not).
  bool proven = true;
  // --from-cue: the sheet whose tracks cut the input, and the cutting.
  cue_input sheet;
  // The run's cutter, chosen once; what a written sheet can hold.
  std::unique_ptr<cutter> cut;
  track_limits limits;
  std::uint64_t first_number = 1;  // 0 when a hidden track comes first
  std::uint64_t input_frames = UINT64_MAX;  // the input's, when known before it is read
  struct stat sheet_stat = {};      // the --from-cue sheet, as it was read
  flac_picture picture;  // --picture
  std::string picture_path;  // its file: as given, or the cover --picture=auto found
  struct stat picture_stat = {};  // the --picture file, as it was read
  // --from-cue with OUTFILE alone: the sheet was read before the input was
  // known; with several FILE lines, their files are one timeline.
  bool sheet_read = false;
  // The run's threads beside its own: they end after the outputs and the
  // image's check that hand them work.
  worker_pool workers;
  // The run's kind of output, chosen once, and an image's check beside the
  // FLAC encoders: last, so that they go first when the record does (a
  // file still being completed uses the folders and the input above).
  std::unique_ptr<file_sink> files;
  std::unique_ptr<image_batch> image;
};

// The row of the run's kind of output.
const output_kind& kind_of(const run_settings& settings) { return kind_of(settings.kind); }

// The sheet's folder gets a handle of its own; the sheet may be neither the
// input nor one of the outputs, compared by what the names lead to.
void open_cue_folder(run_record& run) {
  const run_settings& settings = run.settings;
  if (!is_standard_input(settings) && !fits_cue_sheet(run.input_path))
    fail("can't name %s in a cue sheet\n", run.input_path.c_str());
  for (const timeline_file& file : run.source.timeline_files)
    if (!fits_cue_sheet(file.path)) fail("can't name %s in a cue sheet\n", file.path.c_str());
  const std::string& cue = settings.cue_path;
  run.written.cue_name = name_part(cue);
  bool opened = open_folder(folder_part(cue), run.written.cue_folder);
  // A sheet inside a --dir that a dry run has not made yet: the real run
  // would have made it by now, so the dry run makes it too.
  if (!opened && errno == ENOENT && settings.dry_run && run.names.folder == nullptr &&
      !settings.folder.empty()) {
    make_folders(settings.folder);
    open_output_folder(run.names, run.folder, settings.dry_run);
    opened = open_folder(folder_part(cue), run.written.cue_folder);
  }
  const int open_error = errno;
  struct stat existing;
  const bool exists =
      opened && fstatat(run.written.cue_folder.fd, run.written.cue_name.c_str(), &existing, 0) == 0;
  refuse_cue_place(cue_place(run.written, run.settings), opened ? 0 : open_error, exists ? &existing : nullptr);
  run.limits.tracks = MAX_CUE_TRACKS;
  run.limits.last_start = MAX_CUE_FRAME;
  run.limits.sheet = cue;
  for (const cue_input_track& track : run.sheet.tracks)
    if (track.start > MAX_CUE_FRAME)
      fail("cue sheet can't hold times past 99:59:74: %s\n", cue.c_str());
  remove_temporaries_on_signals();
}

// Every file the run reads: the input (or each file of a timeline), the
// --from-cue sheet, the --picture, the --check-log log and the
// --accuraterip database.
std::vector<file_read> files_read(const run_record& run) {
  std::vector<file_read> files;
  const input_source& source = run.source;
  if (source.timeline_files.empty()) files.push_back({file_read::input, run.input_path, source.stat});
  for (std::size_t i = 0; i < source.timeline_files.size(); ++i)
    files.push_back({file_read::input, source.timeline_files[i].path, source.file_stats[i]});
  if (!run.settings.from_cue.empty() && !run.settings.embedded_cue)
    files.push_back({file_read::sheet, run.settings.from_cue, run.sheet_stat});
  if (!run.picture_path.empty())
    files.push_back({file_read::picture, run.picture_path, run.picture_stat});
  // The files each track is checked against: the log, and the database's
  // file (one in a folder found by the disc, where a sheet gives it).
  struct stat checked;
  if (!run.settings.check_log.empty() && stat(run.settings.check_log.c_str(), &checked) == 0)
    files.push_back({file_read::log, run.settings.check_log, checked});
  const std::string database =
      database_file(run.settings, run.cut_at_sheet, run.sheet, run.input_frames);
  if (!database.empty() && stat(database.c_str(), &checked) == 0 && S_ISREG(checked.st_mode))
    files.push_back({file_read::database, database, checked});
  return files;
}

// --picture: the cover is read and checked before anything is made;
// --picture=auto looks for one beside the sheet, else beside the image.
void take_cover(run_record& run) {
  run.picture_path = run.settings.picture;
  if (run.settings.picture == AUTO_PICTURE) {
    std::vector<std::string> folders;
    if (!run.settings.from_cue.empty()) folders.push_back(folder_part(run.settings.from_cue));
    if (!is_standard_input(run.settings) || run.settings.input_from_sheet)
      folders.push_back(folder_part(run.input_path));
    run.picture_path = find_cover(folders, kind_of(run.settings).files_word);
  }
  if (!run.picture_path.empty()) read_cover(run.picture_path, run.picture, run.picture_stat);
}

// Checks and opens everything the file cycle needs, in the order the
// messages come. Every refusal that does not depend on the audio comes
// here, before the first file.
void prepare(run_record& run) {
  const run_settings& settings = run.settings;
  input_source& source = run.source;
  source.check_stdout_before_opening(settings, run.input_path, run.input_closed);
  // The input is known once the sheet is read; standard output may be
  // none of its files before the first line goes out.
  const cutting_sheet cutting{run.sheet_name, run.sheet, run.sheet_stat};
  if (settings.input_from_sheet) {
    run.input_path = take_input_from_sheet(settings, cutting, source);
    run.sheet_read = true;
  }
  if (!settings.picture.empty()) take_cover(run);
  if (settings.silence_frames != 0 && !settings.dry_run && !settings.print_done) {
    std::printf("adding %d frames of digital silence\n", settings.silence_frames);
    check_stdout();
  }
  if (source.timeline_files.empty()) source.open_file(settings, run.input_path, run.input_closed);
  else source.open_timeline(settings, run.sheet, run.sheet_name, run.rules.big_endian);
  run.output_buffer.resize(run.reader.block_bytes);
  if (kind_of(settings).short_base && !settings.templated && !wav_base_fits(settings.base)) {
    note_cause_text(wav_base_cause(settings.base));
    fail("output name too long for WAV - max. 5 chars.\n");
  }
  refuse_sheet_as_input(settings, run.sheet_name, source);
  if (!source.is_timeline()) source.open_image(settings, run.input_path);
  const bool probe = source.is_plain() && kind_of(settings).reads_wave_header;
  if (probe) source.read_wave_header(run.input_path);
  if (probe && settings.from_cue.empty())
    refuse_big_endian_wave(source, run.rules.big_endian, run.input_path);
  // The sheet inside the input is named as such in messages.
  if (settings.embedded_cue) run.sheet_name = "inside " + run.input_path;
  if (run.cut_at_sheet)
    read_sheet(settings, run.input_path, cutting, run.sheet_read, probe, source,
               run.rules.big_endian);
  open_output_folder(run.names, run.folder, settings.dry_run);
  if (!settings.cue_path.empty()) open_cue_folder(run);
  // Before the cutter reads ahead of track 1.
  run.input_frames = source.known_frames();
  // A kind whose files always hold audio leaves no empty track: the
  // cutter sees to it itself, unless --min-track joins its tracks.
  const bool never_empty = kind_of(settings).never_empty;
  split_rules rules = run.rules;
  rules.never_empty = never_empty && settings.min_track == 0;
  if (run.cut_at_sheet)
    run.cut = std::make_unique<sheet_cutter>(run.reader, run.sheet, run.rules.gaps, run.sheet_name,
                                             rules.never_empty);
  else
    run.cut = std::make_unique<silence_cutter>(run.reader, rules, run.limits);
  run.first_number = run.cut->first_number();
  std::vector<std::uint64_t> numbers = run.cut->known_numbers();
  if (numbers.empty()) numbers = {run.first_number};  // a silence run's first name
  if (!settings.files_cue.empty())
    open_files_cue_folder(run.written, settings, files_read(run), run.names, numbers);
  if (!settings.report.empty())
    open_report_folder(run.written, settings, files_read(run), run.names, numbers);
  refuse_existing_hidden_track(run.names, run.first_number);
  if (settings.any_option) {
    const sheet_place cue = cue_place(run.written, run.settings);
    refuse_reads_as_writes(run.names, run.cut->known_numbers(), files_read(run),
                           settings.cue_path.empty() ? nullptr : &cue);
  }
  if (settings.templated) check_templated_names(run.names, run.cut->known_numbers());
  // The log and the database, once nothing is to be written over them.
  run.proofs = read_proofs(settings, run.cut_at_sheet, run.sheet, run.input_frames);
  // Any option's run removes the file it was writing when a signal ends it.
  if (settings.any_option && !settings.dry_run) remove_temporaries_on_signals();
  // --min-track: the shortest file that may stand.
  if (settings.min_track > 0) {
    auto joining = std::make_unique<joining_cutter>(
        std::move(run.cut), static_cast<std::uint64_t>(settings.min_track), run.rules);
    if (settings.deemphasis == run_settings::deemphasis_kind::flagged)
      joining->may_join = [&run](std::uint64_t into, std::uint64_t joined) {
        return deemphasised(run.settings, run.sheet, into) ==
               deemphasised(run.settings, run.sheet, joined);
      };
    run.cut = std::move(joining);
  }
}

// The one place the kind of output is made: its row makes it, of the
// parts each part of the run gives: the source its tags and how it is
// read again, the names their namer.
std::unique_ptr<file_sink> choose_files(run_record& run) {
  input_source& source = run.source;
  const run_settings& settings = run.settings;
  sink_parts parts = parts_of(settings, source, run.rules.big_endian);
  parts.shared.namer = namer_of(run.names);
  if (settings.deemphasis != run_settings::deemphasis_kind::off)
    parts.shared.deemphasis.filters = [&run](std::uint64_t number) {
      return deemphasised(run.settings, run.sheet, number);
    };
  parts.block = run.output_buffer.data();
  parts.layout =
      layout_of(settings.flac_padding, run.picture_path.empty() ? nullptr : &run.picture);
  parts.tags = [&run, sheet_tags = source.file_tags(run.sheet)](std::uint64_t number,
                                                                 std::uint64_t total) {
    flac_tags tags = sheet_tags(number, total);
    drop_replaced_tags(run.settings.replaygain, deemphasised(run.settings, run.sheet, number), tags);
    return tags;
  };
  parts.reread = source.encoders_reread(run.cut_at_sheet, run.input_path, run.workers, run.image);
  parts.folder = &run.folder;
  parts.workers = &run.workers;
  parts.hidden_track_first = run.first_number == 0;
  // The listing measures the loudness itself; a real run's files are
  // given the album's figures once they are all made.
  if (settings.replaygain && !settings.dry_run) {
    run.album = std::make_shared<loudness_album>();
    remember_made_files();
    parts.analyses.makers.push_back(loudness_maker(run.album));
    parts.analyses.big_endian = run.rules.big_endian;
  }
  listing_settings listing =
      listing_of(settings, {run.input_path, source.has_wave_header(), run.input_frames,
                            run.cut_at_sheet, run.cut.get(), &run.sheet, &run.proofs.log,
                            run.proofs.frame450_sums});
  if (settings.dry_run) {
    listing.proven = &run.proven;
    return make_listing(parts, listing);
  }
  if (!lists_real_run(settings)) return parts.shared.kind->make_sink(parts);
  // The real run's listing takes its loudness figures from the files' own.
  if (run.album) {
    listing.album = run.album;
    listing.measures_loudness = false;
  }
  auto finished = std::make_shared<finished_analyses>();
  add_listed_analyses(parts.analyses, listing, finished);
  parts.analyses.big_endian = run.rules.big_endian;
  listing.shared = parts.shared;
  auto report = std::make_unique<report_sink>(parts.shared.kind->make_sink(parts), listing, finished);
  run.report = report.get();
  return report;
}

// One output file: its kind begins it, the cutter gives it its frames
// (--min-track's, the tracks joined to it too), then the added silence,
// and its kind completes it.
void make_file(run_record& run, std::uint64_t number) {
  file_range file;
  file.reader = &run.reader;
  file.sink = run.files->begin_file(number, number == run.first_number);
  run.cut->cut_next(file);
  append_silence(file, run.settings.silence_frames);
  run.files->end_file(file);
  if (run.album) run.numbers_made.push_back(number);
  if (!run.settings.files_cue.empty())
    add_made_file(run.made, place_of(run.names, number, false).shown, file,
                  run.settings.silence_frames);
}

// Every file of the run, in order, from the cutter's ranges.
void make_files(run_record& run) {
  std::uint64_t number = run.first_number;
  make_file(run, number);
  while (!run.cut->ended()) {
    number = run.cut->number_after(number);
    make_file(run, number);
  }
}

// The real run's listing, once every file is made: into --report's file,
// and whether every track checked proved good.
void finish_report(run_record& run) {
  if (run.report == nullptr) return;
  const finished_listing done = run.report->finish();
  run.proven = done.proven;
  // Without a report, what it would say of the tracks goes to standard
  // error: standard output holds the name lines alone.
  if (run.settings.report.empty()) std::fputs(done.notes.c_str(), stderr);
  else write_report(run.written, run.settings, done.text, done.database_file);
}

// What the written sheets say of the tracks.
written_tracks written_of(const run_record& run) {
  return {&run.cut->tracks(), run.cut->joined_tracks(), &run.sheet, run.first_number};
}

// --files-cue: the files de-emphasised are no longer pre-emphasised:
// their tracks lose FLAGS PRE, so that the sheet does not have them
// filtered again.
void write_files_cue(const run_record& run) {
  cue_input sheet = run.sheet;
  for (cue_input_track& track : sheet.tracks)
    track.pre_emphasis = track.pre_emphasis && !deemphasised(run.settings, run.sheet, track.number);
  written_tracks written = written_of(run);
  written.sheet = &sheet;
  write_files_cue(run.written, run.settings, written, run.made, run.rules.big_endian);
}

}  // namespace

int split_run(int argc, char** argv, bool input_closed) {
  run_settings settings;
  const std::string refusal = read_command_line(argc, argv, settings);
  start_reports(settings);
  if (!refusal.empty()) {
    note_cause_text(settings.refusal_detail);
    fail("%s", refusal.c_str());
  }
  if (settings.action != run_settings::split)
    return show_text(settings, argc > 0 && argv[0] != nullptr ? argv[0] : "mutecut");
  run_record run(settings);
  run.input_closed = input_closed;
  prepare(run);
  start_progress(progress_of(run.settings), run.reader, run.source.progress_bytes());
  run.files = choose_files(run);
  make_files(run);
  run.files->end_run();
  if (run.image) run.image->finish();
  end_progress();
  if (run.album)
    add_album_gain(kind_of(run.settings), run.names, run.numbers_made, run.album->figures());
  if (!run.settings.cue_path.empty())
    write_cue_sheet(run.written, run.settings, written_of(run), run.source, run.input_path,
                    run.rules.big_endian);
  if (!run.settings.files_cue.empty()) write_files_cue(run);
  finish_report(run);
  stop_reading(run.reader);
  close(run.reader.fd);
  for (const output_folder* folder :
       {&run.folder, &run.written.cue_folder, &run.written.files_cue_folder,
        &run.written.report_folder})
    if (folder->fd >= 0) close(folder->fd);
  // A track not proven good is no failure: every file is made.
  return run.proven ? 0 : NOT_PROVEN_STATUS;
}
