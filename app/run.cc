#include "app/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "app/help_text.h"
#include "app/image_input.h"
#include "app/progress.h"
#include "app/reports.h"
#include "app/settings.h"
#include "app/sheet_files.h"
#include "output/cue_sheet.h"
#include "output/file_sink.h"
#include "output/flac_file.h"
#include "output/flac_jobs.h"
#include "output/kind_sinks.h"
#include "output/naming.h"
#include "output/output_file.h"
#include "output/cover.h"
#include "output/picture.h"
#include "output/run_names.h"
#include "output/sheet_tags.h"
#include "output/template_name.h"
#include "output/timeline_sheet.h"
#include "output/written_sheets.h"
#include "split/cause.h"
#include "split/cd_audio.h"
#include "split/cue_input.h"
#include "split/cue_split.h"
#include "split/encoded_input.h"
#include "split/failure.h"
#include "split/frames.h"
#include "split/joining_cutter.h"
#include "split/splitter.h"
#include "split/temporaries.h"
#include "split/timeline_input.h"
#include "split/wave_input.h"

namespace {

struct run_record;
flac_tags tags_for(const run_record& run, std::uint64_t number, std::uint64_t total);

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
    names.tags = [this](std::uint64_t number, std::uint64_t total) {
      return tags_for(*this, number, total);
    };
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
  off_t start_offset = 0;                   // where the input was when opened
  off_t audio_start = 0;                    // where its frame 0 is
  struct stat input_stat;
  frame_reader reader;
  bool wave_input = false;  // the input started with a WAVE header
  std::unique_ptr<audio_decoder> decoder;  // a FLAC or WavPack image's
  // The folder the outputs go to, and their base name inside it. On a dry
  // run whose --dir does not exist yet it is not open: there is nothing in
  // it to check.
  output_folder folder;
  run_names names;  // how the files are named; its folder is `folder`, once open
  output_folder cue_folder;
  std::string cue_name;
  // --files-cue: the sheet's folder and name, and each file made, in order.
  output_folder files_cue_folder;
  std::string files_cue_name;
  std::vector<made_file> made;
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
  std::vector<timeline_file> timeline_files;
  std::vector<struct stat> file_stats;
  std::unique_ptr<timeline_source> timeline;
  // The run's kind of output, chosen once, and an image's check beside the
  // FLAC encoders: last, so that they go first when the record does (a
  // file still being completed uses the folders and the input above).
  std::unique_ptr<file_sink> files;
  std::unique_ptr<image_batch> image;
};

// The row of the run's kind of output.
const output_kind& kind_of(const run_settings& settings) { return kind_of(settings.kind); }

bool is_standard_input(const run_settings& settings) {
  return settings.input_path == "-";  // as the command line names it
}

// Name lines written into the input would change it: standard output may
// not be the input file.
void refuse_stdout_as_input(const struct stat& input, const std::string& shown) {
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && same_file(out, input))
    fail("won't overwrite the input file %s\n", shown.c_str());
}

// Before the first line goes out: by the input's name, not yet opened.
void check_stdout_before_opening(const run_record& run) {
  const std::string& path = run.input_path;
  struct stat input;
  const int found = is_standard_input(run.settings) ? fstat(STDIN_FILENO, &input)
                                                    : stat(path.c_str(), &input);
  if (found == 0 && !(is_standard_input(run.settings) && run.input_closed))
    refuse_stdout_as_input(input, path);
}

// The plain command line reads and writes in the blocks it always has;
// any option lets the run use large ones.
std::size_t block_bytes_of(const run_settings& settings) {
  return settings.any_option ? LARGE_BLOCK_BYTES : PLAIN_BLOCK_BYTES;
}

void open_input(run_record& run) {
  const std::string& path = run.input_path;
  // A closed standard input is held by /dev/null, which would read as an
  // empty input and replace the first output with an empty file.
  int fd = -1;
  if (!is_standard_input(run.settings)) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  else if (!run.input_closed) fd = STDIN_FILENO;
  if (fd < 0 || fstat(fd, &run.input_stat) != 0 || S_ISDIR(run.input_stat.st_mode)) {
    note_cause(is_standard_input(run.settings) ? "standard input" : path,
               fd < 0 && run.input_closed ? EBADF : fd < 0 ? errno : EISDIR);
    fail("can't open %s\n", path.c_str());
  }
  refuse_stdout_as_input(run.input_stat, path);
  run.start_offset = std::max<off_t>(0, lseek(fd, 0, SEEK_CUR));
  run.audio_start = run.start_offset;
  if (!start_reading(run.reader, fd, block_bytes_of(run.settings)))
    fail("couldn't allocate input buffer\n");
  run.output_buffer.resize(run.reader.block_bytes);
}

// A per-track rip: the tags of the file that holds the track's INDEX 01,
// where the sheet gives no value. A hidden track has no file of its own.
void add_timeline_tags(const run_record& run, std::uint64_t number, flac_tags& tags) {
  if (!run.timeline || number < 1 || number > run.sheet.tracks.size()) return;
  add_file_tags(run.timeline_files[run.sheet.tracks[number - 1].file].tags, tags);
}

// What a FLAC file is tagged with: its number, and what the sheet says of
// its track and the disc, then the image's own tags and a per-track rip's
// where the sheet gives none. `total` is 0 when it is not known.
flac_tags tags_for(const run_record& run, std::uint64_t number, std::uint64_t total) {
  flac_tags tags = sheet_tags(run.sheet, number, total);
  if (run.decoder) add_image_tags(*run.decoder, tags);
  add_timeline_tags(run, number, tags);
  return tags;
}

// Where --cue writes its sheet.
sheet_place cue_place(const run_record& run) {
  return {&run.cue_folder, run.cue_name, run.settings.cue_path,
          folder_named(run.settings.cue_path)};
}

// The sheet's folder gets a handle of its own; the sheet may be neither the
// input nor one of the outputs, compared by what the names lead to.
void open_cue_folder(run_record& run) {
  const run_settings& settings = run.settings;
  if (!is_standard_input(settings) && !fits_cue_sheet(run.input_path))
    fail("can't name %s in a cue sheet\n", run.input_path.c_str());
  for (const timeline_file& file : run.timeline_files)
    if (!fits_cue_sheet(file.path)) fail("can't name %s in a cue sheet\n", file.path.c_str());
  const std::string& cue = settings.cue_path;
  run.cue_name = name_part(cue);
  bool opened = open_folder(folder_part(cue), run.cue_folder);
  // A sheet inside a --dir that a dry run has not made yet: the real run
  // would have made it by now, so the dry run makes it too.
  if (!opened && errno == ENOENT && settings.dry_run && run.names.folder == nullptr &&
      !settings.folder.empty()) {
    make_folders(settings.folder);
    open_output_folder(run.names, run.folder, settings.dry_run);
    opened = open_folder(folder_part(cue), run.cue_folder);
  }
  const int open_error = errno;
  struct stat existing;
  const bool exists =
      opened && fstatat(run.cue_folder.fd, run.cue_name.c_str(), &existing, 0) == 0;
  refuse_cue_place(cue_place(run), opened ? 0 : open_error, exists ? &existing : nullptr);
  run.limits.tracks = MAX_CUE_TRACKS;
  run.limits.last_start = MAX_CUE_FRAME;
  run.limits.sheet = cue;
  for (const cue_input_track& track : run.sheet.tracks)
    if (track.start > MAX_CUE_FRAME)
      fail("cue sheet can't hold times past 99:59:74: %s\n", cue.c_str());
  remove_temporaries_on_signals();
}

// Every file the run reads: the input (or each file of a timeline), the
// --from-cue sheet and the --picture.
std::vector<file_read> files_read(const run_record& run) {
  std::vector<file_read> files;
  if (run.timeline_files.empty()) files.push_back({file_read::input, run.input_path, run.input_stat});
  for (std::size_t i = 0; i < run.timeline_files.size(); ++i)
    files.push_back({file_read::input, run.timeline_files[i].path, run.file_stats[i]});
  if (!run.settings.from_cue.empty() && !run.settings.embedded_cue)
    files.push_back({file_read::sheet, run.settings.from_cue, run.sheet_stat});
  if (!run.picture_path.empty())
    files.push_back({file_read::picture, run.picture_path, run.picture_stat});
  return files;
}

// --files-cue: the sheet's folder gets a handle of its own, and the sheet
// may be none of the files the run reads or writes: the input, the sheet
// that cuts it, the --cue sheet or an output. Every file's name must fit
// on a FILE line; those of a sheet's tracks are known now.
void open_files_cue_folder(run_record& run) {
  const run_settings& settings = run.settings;
  run.files_cue_name = name_part(settings.files_cue);
  const sheet_place cue = cue_place(run);
  std::vector<std::uint64_t> numbers = run.cut->known_numbers();
  if (numbers.empty()) numbers = {run.first_number};  // a silence run's first name
  open_files_cue_place({&run.files_cue_folder, run.files_cue_name, settings.files_cue,
                        folder_named(settings.files_cue)},
                       run.files_cue_folder, files_read(run), run.names,
                       settings.cue_path.empty() ? nullptr : &cue, numbers);
  remove_temporaries_on_signals();
}

// WAV mode's look at the start of the input; refuses what is not CD audio.
void probe_input(run_record& run) {
  const wave_probe probe = read_wave_header(run.reader);
  const char* input = run.input_path.c_str();
  if (probe.found == wave_probe::not_cd_audio)
    fail("not CD audio (%s): %s\n", probe.format.c_str(), input);
  if (probe.found == wave_probe::incomplete) fail("incomplete WAVE header: %s\n", input);
  run.wave_input = probe.found == wave_probe::cd_audio;
  run.audio_start = run.start_offset + static_cast<off_t>(run.reader.consumed);
}

// The sheet's text, at most MAX_CUE_SHEET_BYTES of it; its identity is
// kept, so that it can be told from the input and the outputs.
std::string read_sheet_text(run_record& run) {
  const std::string& path = run.settings.from_cue;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  while (in != nullptr && text.size() <= MAX_CUE_SHEET_BYTES &&
         (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    text.append(chunk, got);
  if (in == nullptr || std::ferror(in) || fstat(fileno(in), &run.sheet_stat) != 0) {
    note_cause(path, errno);
    fail("can't open cue sheet %s\n", path.c_str());
  }
  std::fclose(in);
  if (text.size() > MAX_CUE_SHEET_BYTES)
    fail("cue sheet %s is larger than 1 MiB\n", path.c_str());
  return text;
}

[[noreturn]] void refuse_sheet(const run_record& run) { refuse_sheet_as_output(run.sheet_name); }

// Tells which tracks of the sheet are data, whose frames are left out.
void name_data_tracks(const run_record& run) {
  for (const cue_input_track& track : run.sheet.tracks)
    if (track.data)
      std::fprintf(stderr, "leaving out data track %02d (%s) of cue sheet %s\n", track.number,
                   track.data_mode.c_str(), run.sheet_name.c_str());
}

// A line whose keyword is not known says nothing of where the tracks lie:
// it is passed over, and the run says so.
void name_passed_over(const run_record& run) {
  for (const std::string& line : run.sheet.passed_over)
    std::fprintf(stderr, "cue sheet %s %s passed over\n", run.sheet_name.c_str(), line.c_str());
}

// Pre-emphasised audio is copied as it stands; FLAC files say so in a tag.
void name_pre_emphasis(const run_record& run) {
  for (const cue_input_track& track : run.sheet.tracks)
    if (track.pre_emphasis && !track.data)
      std::fprintf(stderr,
                   "track %02d of cue sheet %s is pre-emphasised: its audio is written as it is\n",
                   track.number, run.sheet_name.c_str());
}

// A WAVE file holds little-endian samples: big-endian ones, by the option
// or by a MOTOROLA sheet, would be read as noise.
void refuse_big_endian_wave(const run_record& run) {
  if (run.wave_input && run.rules.big_endian)
    fail("a WAVE file holds little-endian samples: %s\n", run.input_path.c_str());
}

// The input's whole frames from its first audio frame, as far as they are
// known before it is read: a regular file's, an image's as it states
// them; UINT64_MAX for a pipe.
std::uint64_t known_input_frames(const run_record& run) {
  if (run.decoder) return decoded_frames(*run.decoder);
  if (!S_ISREG(run.input_stat.st_mode)) return UINT64_MAX;
  const std::uint64_t after_start =
      static_cast<std::uint64_t>(run.input_stat.st_size) -
      std::min(static_cast<std::uint64_t>(run.input_stat.st_size),
               static_cast<std::uint64_t>(run.audio_start));
  return std::min(after_start, run.reader.bytes_left) / FRAME_BYTES;
}

// A FILE line that says raw samples (BINARY, MOTOROLA) of a file whose
// header says otherwise: the header wins, and the run says so. `found`
// is the format found, or empty for raw samples.
void note_header_wins(const run_record& run, std::size_t file, const std::string& path,
                      const std::string& found) {
  if (found.empty() || file >= run.sheet.files.size() || !run.sheet.files[file].raw) return;
  std::fprintf(stderr, "cue sheet %s line %s says %s, but %s is a %s file: reading it as one\n",
               run.sheet_name.c_str(), std::to_string(run.sheet.files[file].line).c_str(),
               run.sheet.files[file].type.c_str(), path.c_str(), found.c_str());
}

// --from-cue: reads and checks the sheet, before any file is made. Its
// positions count from the first audio byte of the file its FILE line
// describes: a WAVE file's header is read and skipped in every mode. A
// track that starts past the end of a regular input is refused here; a
// pipe's length is known only at its end.
void read_sheet(run_record& run, bool probed) {
  const std::string& path = run.sheet_name;
  if (run.settings.embedded_cue) {
    read_image_sheet(run.decoder.get(), run.input_path, run.sheet);
  } else if (!run.sheet_read) {
    const std::string text = read_sheet_text(run);
    if (S_ISREG(run.sheet_stat.st_mode) && same_file(run.sheet_stat, run.input_stat))
      refuse_sheet(run);
    const std::string fault = read_cue_input(text, run.sheet);
    if (!fault.empty()) fail("cue sheet %s %s\n", path.c_str(), fault.c_str());
  }
  // The content decides what the file is: a WAVE header is looked for
  // whatever the FILE type, but for raw samples (BINARY, MOTOROLA) in raw
  // mode, which reads its input's bytes as they lie.
  const bool says_raw = !run.sheet.files.empty() && run.sheet.files[0].raw;
  if (!probed && !run.decoder && !run.timeline && !says_raw) probe_input(run);
  if (!run.settings.embedded_cue && !run.timeline)
    note_header_wins(run, 0, run.input_path,
                     run.decoder ? format_name(run.decoder->format) : run.wave_input ? "WAVE" : "");
  // An image's samples have a byte order of their own, and its positions
  // count from its first sample whatever the FILE line says (a sheet of
  // album.wav kept beside the album.flac made from it); so do a WAVE
  // file's.
  if (run.settings.order == run_settings::byte_order::unset && !run.decoder && !run.timeline)
    run.rules.big_endian = run.sheet.big_endian && !run.wave_input;
  const bool wave_file = run.sheet.wave && !run.decoder && !run.timeline;
  if (wave_file && !run.wave_input)
    fail("cue sheet %s says WAVE, but %s has no WAVE header\n", path.c_str(),
         run.input_path.c_str());
  refuse_big_endian_wave(run);
  name_passed_over(run);
  name_data_tracks(run);
  name_pre_emphasis(run);
  // A timeline's tracks were checked against their own files' ends; an
  // image states its length, from a pipe too.
  if (run.timeline || (!S_ISREG(run.input_stat.st_mode) && !run.decoder)) return;
  const std::uint64_t frames = known_input_frames(run);
  for (const cue_input_track& track : run.sheet.tracks)
    if (!track.data && track.start >= frames) refuse_past_the_end(run.sheet_name, track);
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
    run.picture_path = find_cover(folders);
  }
  if (!run.picture_path.empty()) read_cover(run.picture_path, run.picture, run.picture_stat);
}

// The FLAC files' blocks beside the tags.
flac_layout layout_of(const run_record& run) {
  flac_layout layout;
  if (run.settings.flac_padding >= 0) layout.padding = static_cast<unsigned>(run.settings.flac_padding);
  if (!run.picture_path.empty()) layout.picture = &run.picture;
  return layout;
}

// Files are written under a temporary name and renamed into place.
bool whole_or_nothing(const run_settings& settings) {
  return settings.atomic || kind_of(settings).whole_or_nothing;
}

// --from-cue with OUTFILE alone: the sheet is read first, for the files
// its FILE lines name; several of them make one timeline.
void take_input_from_sheet(run_record& run) {
  const run_settings& settings = run.settings;
  const std::string fault = read_cue_input(read_sheet_text(run), run.sheet, true);
  if (!fault.empty()) fail("cue sheet %s %s\n", run.sheet_name.c_str(), fault.c_str());
  run.sheet_read = true;
  const std::vector<sheet_file> files = find_sheet_files(run.sheet, settings.from_cue, run.sheet_stat);
  run.input_path = files.front().path;
  for (const sheet_file& file : files) refuse_stdout_as_input(file.info, file.path);
  if (files.size() == 1) return;
  for (std::size_t i = 0; i < files.size(); ++i) {
    timeline_file file;
    file.path = files[i].path;
    file.wave = run.sheet.files[i].wave;
    // The content decides: a WAVE header is skipped whatever the type,
    // but for raw samples in raw mode, as for one file.
    file.skip_header = kind_of(settings).reads_wave_header || !run.sheet.files[i].raw;
    file.last = i + 1 == files.size();
    run.timeline_files.push_back(file);
  }
}

// The byte order of a timeline's samples: an image's is little-endian, a
// file's as --byte-order or its FILE type says (a WAVE file's must be
// little-endian).
// Files of both orders are refused: the stream has one.
void choose_timeline_order(run_record& run) {
  const run_settings& settings = run.settings;
  const bool given = settings.order != run_settings::byte_order::unset;
  bool first = true;
  for (std::size_t i = 0; i < run.timeline_files.size(); ++i) {
    const timeline_file& file = run.timeline_files[i];
    // An image's order is its own whatever the FILE type says; a MOTOROLA
    // file with a WAVE header is refused, as for one file.
    const bool big = given ? settings.order == run_settings::byte_order::big
                           : !file.image && !file.has_header && run.sheet.files[i].big_endian;
    note_header_wins(run, i, file.path, file.image ? file.format : file.has_header ? "WAVE" : "");
    if (file.has_header && big)
      fail("a WAVE file holds little-endian samples: %s\n", file.path.c_str());
    if (file.image && big)
      fail("--byte-order=big can't go with %s input %s\n", file.format.c_str(), file.path.c_str());
    if (!first && big != run.rules.big_endian)
      fail("cue sheet %s line %s: %s holds samples of the other byte order\n",
           run.sheet_name.c_str(), std::to_string(run.sheet.files[i].line).c_str(),
           file.path.c_str());
    run.rules.big_endian = big;
    first = false;
  }
}

// Several FILE lines: each file is measured, the tracks laid out on the
// timeline, and the reader fed from the files one after another.
void open_timeline(run_record& run) {
  const run_settings& settings = run.settings;
  const bool raw_mode = !kind_of(settings).reads_wave_header;
  bool all_headers = true;
  for (timeline_file& file : run.timeline_files) {
    measure_file(file, settings.from_cue, raw_mode);
    all_headers &= file.has_header;
    run.file_stats.emplace_back();
    if (stat(file.path.c_str(), &run.file_stats.back()) != 0) fail_short_read();
  }
  choose_timeline_order(run);
  run.wave_input = all_headers;
  const std::string fault = lay_out_tracks(run.sheet, run.timeline_files);
  if (!fault.empty()) fail("cue sheet %s %s\n", run.sheet_name.c_str(), fault.c_str());
  run.input_stat = run.file_stats.front();
  run.timeline = std::make_unique<timeline_source>(run.timeline_files, raw_mode);
  if (!start_reading(run.reader, -1, block_bytes_of(settings)))
    fail("couldn't allocate input buffer\n");
  run.output_buffer.resize(run.reader.block_bytes);
  run.reader.decode = timeline_source::fill;
  run.reader.decoder = run.timeline.get();
}

std::uint64_t timeline_bytes(const run_record& run) {
  std::uint64_t frames = 0;
  for (const timeline_file& file : run.timeline_files) frames += file.frames;
  return frames * FRAME_BYTES;
}

// The bytes of audio the reader will give, for the progress line: an
// image's decoded samples as it states them (0, not known, when it does
// not), never its compressed size.
std::uint64_t progress_total(const run_record& run) {
  if (run.timeline) return timeline_bytes(run);
  if (run.decoder) return run.decoder->facts.total_samples * 4;
  return input_length(run.input_stat, run.start_offset, run.reader);
}

// Checks and opens everything the file cycle needs, in the order the
// messages come. Every refusal that does not depend on the audio comes
// here, before the first file.
void prepare(run_record& run) {
  const run_settings& settings = run.settings;
  check_stdout_before_opening(run);
  // The input is known once the sheet is read; standard output may be
  // none of its files before the first line goes out.
  if (settings.input_from_sheet) take_input_from_sheet(run);
  if (!settings.picture.empty()) take_cover(run);
  if (settings.silence_frames != 0 && !settings.dry_run && !settings.print_done) {
    std::printf("adding %d frames of digital silence\n", settings.silence_frames);
    check_stdout();
  }
  if (run.timeline_files.empty()) open_input(run);
  else open_timeline(run);
  if (kind_of(settings).short_base && !settings.templated && !wav_base_fits(settings.base)) {
    note_cause_text(wav_base_cause(settings.base));
    fail("output name too long for WAV - max. 5 chars.\n");
  }
  // The sheet given as the input as well is refused as such, before the
  // input's probe would tell it to give the sheet as --from-cue.
  struct stat sheet;
  if (!run.timeline && !settings.from_cue.empty() && !settings.embedded_cue &&
      S_ISREG(run.input_stat.st_mode) && stat(settings.from_cue.c_str(), &sheet) == 0 &&
      same_file(sheet, run.input_stat))
    refuse_sheet(run);
  if (!run.timeline) run.decoder =
      open_image(run.reader, run.start_offset, run.input_stat, settings, run.input_path);
  const bool probe = !run.decoder && !run.timeline && kind_of(settings).reads_wave_header;
  if (probe) probe_input(run);
  if (probe && settings.from_cue.empty()) refuse_big_endian_wave(run);
  // The sheet inside the input is named as such in messages.
  if (settings.embedded_cue) run.sheet_name = "inside " + run.input_path;
  if (run.cut_at_sheet) read_sheet(run, probe);
  open_output_folder(run.names, run.folder, settings.dry_run);
  if (!settings.cue_path.empty()) open_cue_folder(run);
  // Before the cutter reads ahead of track 1.
  run.input_frames = run.timeline ? timeline_bytes(run) / FRAME_BYTES : known_input_frames(run);
  if (run.cut_at_sheet)
    run.cut = std::make_unique<sheet_cutter>(run.reader, run.sheet, run.rules.gaps, run.sheet_name);
  else
    run.cut = std::make_unique<silence_cutter>(run.reader, run.rules, run.limits);
  run.first_number = run.cut->first_number();
  if (!settings.files_cue.empty()) open_files_cue_folder(run);
  refuse_existing_hidden_track(run.names, run.first_number);
  if (settings.any_option) {
    const sheet_place cue = cue_place(run);
    refuse_reads_as_writes(run.names, run.cut->known_numbers(), files_read(run),
                           settings.cue_path.empty() ? nullptr : &cue);
  }
  if (settings.templated) check_templated_names(run.names, run.cut->known_numbers());
  // Any option's run removes the file it was writing when a signal ends it.
  if (settings.any_option && !settings.dry_run) remove_temporaries_on_signals();
  // --min-track: the shortest file that may stand; a kind whose files
  // always hold audio joins an empty track to the file before it.
  const int least_frames =
      kind_of(settings).never_empty ? std::max(1, settings.min_track) : settings.min_track;
  if (least_frames > 0)
    run.cut = std::make_unique<joining_cutter>(std::move(run.cut),
                                               static_cast<std::uint64_t>(least_frames), run.rules);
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

// A FLAC job's own reader of a timeline, sought to its frames.
std::function<std::unique_ptr<audio_decoder>()> timeline_opener(const run_record& run) {
  return [&run] {
    return std::unique_ptr<audio_decoder>(new timeline_decoder(run.timeline_files, false));
  };
}

name_lines lines_of(const run_record& run) {
  name_lines lines;
  lines.print_done = run.settings.print_done;
  lines.null_ends = run.settings.null_ends;
  lines.wave_input = run.wave_input;
  lines.on_file = progress_file;
  lines.before_line = hide_progress;
  lines.hold_line = hold_progress;
  lines.release_line = release_progress;
  return lines;
}

// How the FLAC encoders read the input again by position: an image gets
// a check of its own beside them, and gives each job a decoder.
void reread_input(run_record& run, flac_batch& batch) {
  batch.input_fd = run.reader.fd;
  batch.audio_start = run.audio_start;
  if (run.decoder) {
    run.image = std::make_unique<image_batch>(
        run.reader, *run.decoder, run.cut_at_sheet,
        image_opener(*run.decoder, run.reader.fd, run.start_offset, run.input_stat,
                     run.input_path),
        batch.jobs);
    batch.open_image = run.image->job_opener();
    batch.before_in_place = run.image->check_waiter();
  }
  if (run.timeline) batch.open_image = timeline_opener(run);
  // An image's plan decodes it (at silence) or reads zeros in its place
  // (at a sheet), far faster than the encoders go: the progress is theirs
  // alone, never a share that runs ahead and falls back.
  if (run.decoder) run.reader.on_blocks = nullptr;
}

// What the run's sink is made of, of whatever kind.
sink_parts parts_of(run_record& run) {
  const run_settings& settings = run.settings;
  sink_parts parts;
  sink_context& shared = parts.shared;
  shared.kind = &kind_of(settings);
  shared.reader = &run.reader;
  shared.input = &run.input_stat;
  shared.namer = [&run](std::uint64_t number, bool make) {
    return place_of(run.names, number, make);
  };
  shared.lines = lines_of(run);
  shared.big_endian = run.rules.big_endian;
  // Samples that go big-endian into a file that holds little-endian ones.
  shared.swap_bytes = run.rules.big_endian && shared.kind->little_endian;
  shared.whole_or_nothing = whole_or_nothing(settings);
  shared.no_clobber = settings.no_clobber;
  shared.silence_frames = settings.silence_frames;
  parts.block = run.output_buffer.data();
  // The plain command line leaves a file cut short where it stopped.
  parts.remove_unfinished = settings.any_option;
  parts.level = settings.flac_level;
  parts.jobs = encoder_count(settings.jobs, S_ISREG(run.input_stat.st_mode));
  parts.layout = layout_of(run);
  parts.tags = [&run](std::uint64_t number, std::uint64_t total) {
    return tags_for(run, number, total);
  };
  parts.rereadable = S_ISREG(run.input_stat.st_mode);
  parts.reread = [&run](flac_batch& batch) { reread_input(run, batch); };
  parts.folder = &run.folder;
  parts.hidden_track_first = run.first_number == 0;
  if (progress_shown()) parts.on_encoded = progress_at;
  return parts;
}

// The dry run's listing of what the run's kind would make.
listing_settings listing_of(const run_record& run) {
  const run_settings& settings = run.settings;
  listing_settings listing;
  listing.checksums = settings.checksums;
  listing.json = settings.json;
  listing.input_name = run.input_path;
  listing.wave_input = run.wave_input;
  listing.cut_at_sheet = run.cut_at_sheet;
  listing.tracks = &run.cut->tracks();
  for (const cue_input_track& track : run.sheet.tracks)
    listing.sheet_tracks.push_back({track.number, track.start, track.pregap, track.data});
  listing.input_frames = run.input_frames;
  return listing;
}

// The one place the kind of output is made: its row makes it.
std::unique_ptr<file_sink> choose_files(run_record& run) {
  const sink_parts parts = parts_of(run);
  if (run.settings.dry_run) return make_listing(parts, listing_of(run));
  return parts.shared.kind->make_sink(parts);
}

// A timeline's files as the written sheet's FILE lines name them.
std::vector<sheet_file_line> timeline_lines(const run_record& run) {
  std::vector<sheet_file_line> lines;
  for (const timeline_file& file : run.timeline_files) {
    sheet_file_line line;
    line.name = path_from_folder(folder_part(run.settings.cue_path), file.path);
    line.type = file.image || file.has_header ? "WAVE"
                : run.rules.big_endian ? "MOTOROLA" : "BINARY";
    line.frames = file.frames;
    lines.push_back(line);
  }
  return lines;
}

// What the written sheets say of the tracks.
written_tracks written_of(const run_record& run) {
  return {&run.cut->tracks(), run.cut->joined_tracks(), &run.sheet, run.first_number};
}

// --cue: the input's FILE lines; the type of one file's as its content
// says.
void write_cue_sheet(const run_record& run) {
  if (run.timeline) {
    write_input_sheet(written_of(run), timeline_lines(run), true, cue_place(run));
    return;
  }
  const char* type = run.wave_input || run.decoder ? "WAVE"
                     : run.rules.big_endian        ? "MOTOROLA"
                                                   : "BINARY";
  const std::string input = is_standard_input(run.settings)
                                ? "-"
                                : path_from_folder(folder_part(run.settings.cue_path),
                                                   run.input_path);
  write_input_sheet(written_of(run), {{input, type, 0}}, false, cue_place(run));
}

// --files-cue: the files made hold the kind's type of samples.
void write_files_cue(const run_record& run) {
  const char* type = kind_of(run.settings).sheet_type != nullptr ? kind_of(run.settings).sheet_type
                     : run.rules.big_endian ? "MOTOROLA" : "BINARY";
  write_files_sheet(written_of(run), run.made, type,
                    {&run.files_cue_folder, run.files_cue_name, run.settings.files_cue, ""});
}

// The usage, help and version texts; the status they end with.
int show_text(const run_settings& settings, const char* program) {
  if (settings.action == run_settings::usage) print_usage(program);
  if (settings.action == run_settings::help) print_help(program);
  if (settings.action == run_settings::version) print_version();
  // A failed flush leaves the stream's error set: check_stdout names it.
  std::fflush(stdout);
  check_stdout();
  return 0;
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
  start_progress(progress_of(run.settings), run.reader, progress_total(run));
  run.files = choose_files(run);
  make_files(run);
  run.files->end_run();
  if (run.image) run.image->finish();
  end_progress();
  if (!run.settings.cue_path.empty()) write_cue_sheet(run);
  if (!run.settings.files_cue.empty()) write_files_cue(run);
  stop_reading(run.reader);
  close(run.reader.fd);
  for (const output_folder* folder : {&run.folder, &run.cue_folder, &run.files_cue_folder})
    if (folder->fd >= 0) close(folder->fd);
  return 0;
}
