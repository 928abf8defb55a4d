#include "app/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/image_input.h"
#include "app/progress.h"
#include "app/reports.h"
#include "app/settings.h"
#include "app/sheet_files.h"
#include "output/checksums.h"
#include "output/flac_file.h"
#include "output/flac_jobs.h"
#include "output/flac_pieces.h"
#include "output/naming.h"
#include "output/output_file.h"
#include "output/picture.h"
#include "output/report.h"
#include "output/sheet_tags.h"
#include "output/template_name.h"
#include "output/timeline_sheet.h"
#include "output/wave_header.h"
#include "split/cue_input.h"
#include "split/cause.h"
#include "split/cd_audio.h"
#include "split/cue_split.h"
#include "split/encoded_input.h"
#include "split/failure.h"
#include "split/frames.h"
#include "split/splitter.h"
#include "split/temporaries.h"
#include "split/timeline_input.h"
#include "split/wave_input.h"

namespace {

// Everything one run holds, for its whole length.
struct run_record {
  run_settings settings;
  bool input_closed = false;  // descriptor 0 was closed when the run began
  std::vector<char> output_buffer;  // one output file at a time: a read block
  char flac_buffer[PLAIN_BLOCK_BYTES];      // what goes to its encoder
  off_t start_offset = 0;                   // where the input was when opened
  off_t audio_start = 0;                    // where its frame 0 is
  struct stat input_stat;
  frame_reader reader;
  split_state state;
  bool wave_input = false;  // the input started with a WAVE header
  std::unique_ptr<audio_decoder> decoder;  // a FLAC or WavPack image's
  // The folder the outputs go to, and their base name inside it. On a dry
  // run whose --dir does not exist yet it is not open: there is nothing in
  // it to check.
  output_folder folder;
  bool folder_open = false;
  std::string base_in_folder;
  output_folder cue_folder;
  std::string cue_name;
  // --from-cue: the sheet whose tracks cut the input, and the cutting.
  cue_input sheet;
  cue_split_state cuts;
  std::uint64_t first_number = 1;  // 0 when a hidden track comes first
  struct stat sheet_stat = {};      // the --from-cue sheet, as it was read
  // --checksums and --json: the listing is printed once the input ends,
  // when the last track is known.
  std::vector<listing_row> rows;
  std::vector<file_sums> sums;
  flac_picture picture;  // --picture
  template_folders folders;  // --template: the folders its names lead into
  // --min-track on a --from-cue run: the sheet's tracks (indexes) joined to
  // the file before them.
  std::vector<std::size_t> joined_tracks;
  // --from-cue with OUTFILE alone: the sheet was read before the input was
  // known; with several FILE lines, their files are one timeline.
  bool sheet_read = false;
  std::vector<timeline_file> timeline_files;
  std::vector<struct stat> file_stats;
  std::unique_ptr<timeline_source> timeline;
};

// Whether `file` is one of the input's files.
bool is_input_file(const run_record& run, const struct stat& file) {
  if (same_file(file, run.input_stat)) return true;
  for (const struct stat& one : run.file_stats)
    if (same_file(file, one)) return true;
  return false;
}

void watch_input_frame(void* watcher, const unsigned char* written, const unsigned char* pcm) {
  add_input_frame(*static_cast<file_sums*>(watcher), written, pcm);
}

void watch_silence(void* watcher, std::size_t bytes) {
  add_silence(*static_cast<file_sums*>(watcher), bytes);
}

// Whether the listing waits for the end of the input.
bool listing_waits(const run_settings& settings) { return settings.checksums || settings.json; }

output_form form_of(const run_settings& settings) {
  return settings.flac ? output_form::flac
                       : settings.wav_mode ? output_form::wav : output_form::raw;
}

bool is_standard_input(const run_settings& settings) {
  return settings.input_path == "-";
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
  const std::string& path = run.settings.input_path;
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
  const std::string& path = run.settings.input_path;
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

// `name` in the output folder as name lines show it: behind --dir, or
// behind OUTFILE's folder file.
std::string shown_path(const run_settings& settings, const std::string& name) {
  if (settings.folder.empty() && settings.templated) return name;
  if (settings.folder.empty()) {
    const std::size_t slash = settings.base.rfind('/');
    return slash == std::string::npos ? name : settings.base.substr(0, slash + 1) + name;
  }
  return settings.folder.back() == '/' ? settings.folder + name
                                       : settings.folder + "/" + name;
}

std::string output_path(const run_settings& settings, std::uint64_t number) {
  if (settings.templated) return shown_path(settings, settings.base);
  return shown_path(settings, output_name(name_part(settings.base), number, form_of(settings)));
}

// --template: what the sheet says of file `number`, for its name.
name_fields fields_of(const run_record& run, std::uint64_t number) {
  const cue_input& sheet = run.sheet;
  name_fields fields;
  fields.number = number;
  fields.album = sheet.title;
  fields.album_performer = fields.performer = sheet.performer;
  fields.date = sheet.date;
  fields.genre = sheet.genre;
  for (const auto& [key, value] : sheet.remarks)
    if (key == "DISCNUMBER") fields.disc = value;
  if (number >= 1 && number <= sheet.tracks.size()) {
    const cue_input_track& track = sheet.tracks[number - 1];
    fields.title = track.title;
    if (!track.performer.empty()) fields.performer = track.performer;
  }
  return fields;
}

std::string templated_path(const run_record& run, std::uint64_t number) {
  return template_name(run.settings.base, fields_of(run, number), form_of(run.settings));
}

// Where file `number` is made: its folder (null on a dry run whose folder
// does not exist yet), its name there, and its path as lines show it.
struct output_place {
  const output_folder* folder = nullptr;
  std::string name, shown;
};

output_place place_of(run_record& run, std::uint64_t number, bool make) {
  const run_settings& settings = run.settings;
  output_place place;
  if (!settings.templated) {
    place.folder = run.folder_open ? &run.folder : nullptr;
    place.name = output_name(run.base_in_folder, number, form_of(settings));
    place.shown = output_path(settings, number);
    return place;
  }
  const std::string path = templated_path(run, number);
  place.shown = shown_path(settings, path);
  place.name = name_part(path);
  const std::size_t slash = path.rfind('/');
  if (!run.folder_open) return place;
  place.folder = slash == std::string::npos
                     ? &run.folder
                     : template_folder(run.folders, run.folder, path.substr(0, slash), make,
                                       shown_path(settings, path.substr(0, slash)));
  return place;
}

// The numbers a templated run may name: the sheet's audio tracks and a
// hidden track; in a silence run, the first 999.
std::vector<std::uint64_t> named_numbers(const run_record& run) {
  std::vector<std::uint64_t> numbers;
  if (run.settings.from_cue.empty()) {
    for (std::uint64_t n = 1; n <= 999; ++n) numbers.push_back(n);
    return numbers;
  }
  numbers.push_back(0);
  for (const cue_input_track& track : run.sheet.tracks)
    if (!track.data) numbers.push_back(static_cast<std::uint64_t>(track.number));
  return numbers;
}

// Whether `name` in the output folder itself is an output name of this run.
bool names_an_output(const run_record& run, const std::string& name) {
  if (!run.settings.templated) return is_output_name(name, run.base_in_folder, form_of(run.settings));
  for (const std::uint64_t number : named_numbers(run))
    if (templated_path(run, number) == name) return true;
  return false;
}

// --template: before any file, every name must fit the file system and
// be the only one of its kind. A silence run's names differ only if the
// template's do by number; that is all that is known before its end.
void check_templated_names(run_record& run) {
  std::vector<std::uint64_t> numbers;
  if (run.settings.from_cue.empty()) numbers = {1, 2};
  for (const cue_cut& cut : run.cuts.cuts) numbers.push_back(static_cast<std::uint64_t>(cut.number));
  std::vector<std::string> paths;
  for (const std::uint64_t number : numbers) {
    const std::string path = templated_path(run, number);
    if (!long_part(path).empty()) fail("file name too long: %s\n", shown_path(run.settings, path).c_str());
    if (std::find(paths.begin(), paths.end(), path) != paths.end())
      fail("two files would be named %s\n", shown_path(run.settings, path).c_str());
    paths.push_back(path);
  }
  if (!run.settings.no_clobber || !run.folder_open) return;
  for (const std::uint64_t number : named_numbers(run)) {
    const output_place place = place_of(run, number, false);
    struct stat found;
    if (place.folder != nullptr &&
        fstatat(place.folder->fd, place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0)
      fail("won't replace existing output %s\n", place.shown.c_str());
  }
}

// --no-clobber: any file of an output name of this run, whatever its
// number, is refused before the first file, so that no earlier run's
// files stand beside this run's.
void refuse_existing_outputs(const run_record& run) {
  DIR* listing = fdopendir(dup(run.folder.fd));
  if (listing == nullptr) {
    note_cause(output_path(run.settings, 1), errno);
    fail("can't open %s\n", output_path(run.settings, 1).c_str());
  }
  // The lowest number is named, whatever order the folder lists them in.
  std::string first;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (is_output_name(name, run.base_in_folder, form_of(run.settings)) &&
        (first.empty() || name.size() < first.size() ||
         (name.size() == first.size() && name < first)))
      first = name;
  }
  closedir(listing);
  if (!first.empty())
    fail("won't replace existing output %s\n", shown_path(run.settings, first).c_str());
}

// Makes the --dir folder (a dry run only checks that it could be made) and
// opens the folder the outputs go to. A folder part of OUTFILE is not made:
// a missing one fails as the first output would.
void open_output_folder(run_record& run) {
  const run_settings& settings = run.settings;
  run.base_in_folder = name_part(settings.base);
  // A template's folders lie under the output folder, the current one
  // without --dir.
  std::string path = settings.templated ? "." : folder_part(settings.base);
  if (!settings.folder.empty()) {
    path = settings.folder;
    if (settings.dry_run) {
      if (!check_folders(path)) return;
    } else {
      make_folders(path);
    }
  }
  if (!open_folder(path, run.folder)) {
    note_cause(output_path(settings, 1), errno);
    fail("can't open %s\n", output_path(settings, 1).c_str());
  }
  run.folder_open = true;
  if (settings.no_clobber && !settings.templated) refuse_existing_outputs(run);
}

[[noreturn]] void refuse_past_the_end(const run_record& run, const cue_input_track& track) {
  const std::string what = "line " + std::to_string(track.start_line) + ": INDEX 01 " +
                           cue_position(track.start) + " is past the end of the input";
  fail("cue sheet %s %s\n", run.settings.from_cue.c_str(), what.c_str());
}

// Copies the next file's frames, cut by silence or by the sheet; sets
// end_of_input after the last file.
std::uint64_t copy_next_file(run_record& run, file_output& file) {
  if (run.settings.from_cue.empty())
    return copy_until_silence(run.reader, run.settings.rules, run.state, file);
  const std::uint64_t bytes = copy_cue_file(run.reader, run.cuts, file);
  if (file.paused) return bytes;
  // A pipe that ended at or before the INDEX 01 of the track just cut: that
  // track holds none of its own frames, which read_sheet refuses before any
  // file for a regular input of the same length.
  const cue_cut& cut = run.cuts.cuts[run.cuts.next - 1];
  if (run.cuts.end_of_input && cut.number != 0) {
    const cue_input_track& track = run.sheet.tracks[cut.track];
    if (track.start >= run.reader.frames_read) refuse_past_the_end(run, track);
  }
  if (run.cuts.next == run.cuts.cuts.size()) {
    run.state.end_of_input = true;
  } else if (run.cuts.end_of_input) {
    // A pipe that ended before the next track of the sheet.
    refuse_past_the_end(run, run.sheet.tracks[run.cuts.cuts[run.cuts.next].track]);
  }
  return bytes;
}

// What a FLAC file is tagged with: its number, and what the sheet says of
// its track and the disc. `total` is 0 when it is not known.
flac_tags tags_for(const run_record& run, std::uint64_t number, std::uint64_t total) {
  flac_tags tags = sheet_tags(run.sheet, number, total);
  if (run.decoder) add_image_tags(*run.decoder, tags);
  return tags;
}

// Ends the run with "can't write the cue sheet" when the sheet's folder
// could not be opened (`open_error`) or written, has no name for the
// sheet, or holds at its name a folder or a file that cannot be replaced.
void refuse_cue_folder(const run_record& run, int open_error, const struct stat* existing) {
  const std::string& cue = run.settings.cue_path;
  const std::string folder_shown = folder_named(cue);
  if (open_error != 0) {
    note_cause(folder_shown, open_error);
  } else if (faccessat(run.cue_folder.fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    note_cause(folder_shown, errno);
  } else if (run.cue_name.empty() || (existing != nullptr && S_ISDIR(existing->st_mode))) {
    note_cause(cue, EISDIR);
  } else if (existing != nullptr && !replaceable(run.cue_folder, *existing)) {
    note_cause(cue, EPERM);
  } else {
    return;
  }
  fail("can't write the cue sheet %s\n", cue.c_str());
}

// The sheet's folder gets a handle of its own; the sheet may be neither the
// input nor one of the outputs, compared by what the names lead to.
void open_cue_folder(run_record& run) {
  const run_settings& settings = run.settings;
  if (!is_standard_input(settings) && !fits_cue_sheet(settings.input_path))
    fail("can't name %s in a cue sheet\n", settings.input_path.c_str());
  for (const timeline_file& file : run.timeline_files)
    if (!fits_cue_sheet(file.path)) fail("can't name %s in a cue sheet\n", file.path.c_str());
  const std::string& cue = settings.cue_path;
  run.cue_name = name_part(cue);
  bool opened = open_folder(folder_part(cue), run.cue_folder);
  // A sheet inside a --dir that a dry run has not made yet: the real run
  // would have made it by now, so the dry run makes it too.
  if (!opened && errno == ENOENT && settings.dry_run && !run.folder_open &&
      !settings.folder.empty()) {
    make_folders(settings.folder);
    open_output_folder(run);
    opened = open_folder(folder_part(cue), run.cue_folder);
  }
  const int open_error = errno;
  struct stat existing;
  const bool exists =
      opened && fstatat(run.cue_folder.fd, run.cue_name.c_str(), &existing, 0) == 0;
  refuse_cue_folder(run, opened ? 0 : open_error, exists ? &existing : nullptr);
  const bool is_input = exists && (is_input_file(run, existing) ||
                                   (!settings.from_cue.empty() && !settings.embedded_cue &&
                                    same_file(existing, run.sheet_stat)));
  const bool is_output =
      run.folder_open && same_file(run.cue_folder.identity, run.folder.identity) &&
      names_an_output(run, run.cue_name);
  if (is_input || is_output) fail("won't write the cue sheet over %s\n", cue.c_str());
  run.state.limits.tracks = MAX_CUE_TRACKS;
  run.state.limits.last_start = MAX_CUE_FRAME;
  run.state.limits.sheet = cue;
  for (const cue_input_track& track : run.sheet.tracks)
    if (track.start > MAX_CUE_FRAME)
      fail("cue sheet can't hold times past 99:59:74: %s\n", cue.c_str());
  remove_temporaries_on_signals();
}

// WAV mode's look at the start of the input; refuses what is not CD audio.
void probe_input(run_record& run) {
  const wave_probe probe = read_wave_header(run.reader);
  const char* input = run.settings.input_path.c_str();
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

[[noreturn]] void refuse_sheet(const run_record& run) {
  fail("won't cut at the cue sheet %s: it is the input or an output\n",
       run.settings.from_cue.c_str());
}

// Tells which tracks of the sheet are data, whose frames are left out.
void name_data_tracks(const run_record& run) {
  for (const cue_input_track& track : run.sheet.tracks)
    if (track.data)
      std::fprintf(stderr, "leaving out data track %02d (%s) of cue sheet %s\n", track.number,
                   track.data_mode.c_str(), run.settings.from_cue.c_str());
}

// Pre-emphasised audio is copied as it stands; FLAC files say so in a tag.
void name_pre_emphasis(const run_record& run) {
  for (const cue_input_track& track : run.sheet.tracks)
    if (track.pre_emphasis && !track.data)
      std::fprintf(stderr,
                   "track %02d of cue sheet %s is pre-emphasised: its audio is written as it is\n",
                   track.number, run.settings.from_cue.c_str());
}

// A WAVE file holds little-endian samples: big-endian ones, by the option
// or by a MOTOROLA sheet, would be read as noise.
void refuse_big_endian_wave(const run_record& run) {
  if (run.wave_input && run.settings.rules.big_endian)
    fail("a WAVE file holds little-endian samples: %s\n", run.settings.input_path.c_str());
}

// --from-cue: reads and checks the sheet, before any file is made. Its
// positions count from the first audio byte of the file its FILE line
// describes: a WAVE file's header is read and skipped in every mode. A
// track that starts past the end of a regular input is refused here; a
// pipe's length is known only at its end.
void read_sheet(run_record& run, bool probed) {
  const std::string& path = run.settings.from_cue;
  if (run.settings.embedded_cue) {
    read_image_sheet(run.decoder.get(), run.settings.input_path, run.sheet);
  } else if (!run.sheet_read) {
    const std::string text = read_sheet_text(run);
    if (S_ISREG(run.sheet_stat.st_mode) && same_file(run.sheet_stat, run.input_stat))
      refuse_sheet(run);
    const std::string fault = read_cue_input(text, run.sheet);
    if (!fault.empty()) fail("cue sheet %s %s\n", path.c_str(), fault.c_str());
  }
  // An image's samples have a byte order of their own, and its positions
  // count from its first sample whatever the FILE line says (a sheet of
  // album.wav kept beside the album.flac made from it).
  if (run.settings.order == run_settings::byte_order::unset && !run.decoder && !run.timeline)
    run.settings.rules.big_endian = run.sheet.big_endian;
  const bool wave_file = run.sheet.wave && !run.decoder && !run.timeline;
  if (wave_file && !probed) probe_input(run);
  if (wave_file && !run.wave_input)
    fail("cue sheet %s says WAVE, but %s has no WAVE header\n", path.c_str(),
         run.settings.input_path.c_str());
  refuse_big_endian_wave(run);
  name_data_tracks(run);
  name_pre_emphasis(run);
  // A timeline's tracks were checked against their own files' ends.
  if (!S_ISREG(run.input_stat.st_mode) || run.timeline) return;
  const std::uint64_t after_start =
      static_cast<std::uint64_t>(run.input_stat.st_size) -
      std::min(static_cast<std::uint64_t>(run.input_stat.st_size),
               static_cast<std::uint64_t>(run.audio_start));
  std::uint64_t frames = std::min(after_start, run.reader.bytes_left) / FRAME_BYTES;
  if (run.decoder) frames = decoded_frames(*run.decoder);
  for (const cue_input_track& track : run.sheet.tracks)
    if (!track.data && track.start >= frames) refuse_past_the_end(run, track);
}

// The sheet that cuts the input is not an output of this run: the run
// would read it and then write audio over it.
void refuse_sheet_as_output(const run_record& run) {
  const std::string& path = run.settings.from_cue;
  output_folder sheet_folder;
  const bool is_output =
      run.folder_open && open_folder(folder_part(path), sheet_folder) &&
      same_file(sheet_folder.identity, run.folder.identity) &&
      names_an_output(run, name_part(path));
  if (sheet_folder.fd >= 0) close(sheet_folder.fd);
  if (is_output) refuse_sheet(run);
}

// --picture: the cover is read and checked before anything is made. Only
// a regular file is read: a FIFO or device could block or never end.
void read_cover(run_record& run) {
  const std::string& path = run.settings.picture;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  std::string bytes;
  bool whole = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  char chunk[65536];
  for (ssize_t got = 1; whole && got > 0 && bytes.size() <= MAX_PICTURE_BYTES;) {
    got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) got = 1;
    else if (got < 0) whole = false;
    else bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (fd >= 0) close(fd);
  if (!whole) fail("can't open picture %s\n", path.c_str());
  if (bytes.size() > MAX_PICTURE_BYTES)
    fail("picture %s is too large for a FLAC file\n", path.c_str());
  if (!read_picture(bytes, run.picture)) fail("picture %s is not a JPEG or PNG image\n", path.c_str());
}

// The FLAC files' blocks beside the tags.
flac_layout layout_of(const run_record& run, bool seek_table) {
  flac_layout layout;
  if (run.settings.flac_padding >= 0) layout.padding = static_cast<unsigned>(run.settings.flac_padding);
  layout.seek_table = seek_table;
  if (!run.settings.picture.empty()) layout.picture = &run.picture;
  return layout;
}

// Files are written under a temporary name and renamed into place.
bool whole_or_nothing(const run_settings& settings) { return settings.atomic || settings.flac; }

// --from-cue with OUTFILE alone: the sheet is read first, for the files
// its FILE lines name; several of them make one timeline.
void take_input_from_sheet(run_record& run) {
  const run_settings& settings = run.settings;
  const std::string fault = read_cue_input(read_sheet_text(run), run.sheet, true);
  if (!fault.empty()) fail("cue sheet %s %s\n", settings.from_cue.c_str(), fault.c_str());
  run.sheet_read = true;
  const std::vector<sheet_file> files = find_sheet_files(run.sheet, settings.from_cue, run.sheet_stat);
  run.settings.input_path = files.front().path;
  for (const sheet_file& file : files) refuse_stdout_as_input(file.info, file.path);
  if (files.size() == 1) return;
  for (std::size_t i = 0; i < files.size(); ++i) {
    timeline_file file;
    file.path = files[i].path;
    file.wave = run.sheet.files[i].wave;
    file.skip_header = settings.wav_mode || settings.flac;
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
                           : !file.image && run.sheet.files[i].big_endian;
    if (file.has_header && big)
      fail("a WAVE file holds little-endian samples: %s\n", file.path.c_str());
    if (file.image && big)
      fail("--byte-order=big can't go with %s input %s\n", file.format.c_str(), file.path.c_str());
    if (!first && big != run.settings.rules.big_endian)
      fail("cue sheet %s line %s: %s holds samples of the other byte order\n",
           settings.from_cue.c_str(), std::to_string(run.sheet.files[i].line).c_str(),
           file.path.c_str());
    run.settings.rules.big_endian = big;
    first = false;
  }
}

// Several FILE lines: each file is measured, the tracks laid out on the
// timeline, and the reader fed from the files one after another.
void open_timeline(run_record& run) {
  const run_settings& settings = run.settings;
  const bool raw_mode = !settings.wav_mode && !settings.flac;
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
  if (!fault.empty()) fail("cue sheet %s %s\n", settings.from_cue.c_str(), fault.c_str());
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

// No output of the run may be a file the sheet names: it would be
// written over before it is read. Told before the first file, in a dry
// run too.
void refuse_inputs_as_outputs(run_record& run) {
  if (!run.folder_open) return;
  for (const cue_cut& cut : run.cuts.cuts) {
    const output_place place = place_of(run, static_cast<std::uint64_t>(cut.number), false);
    struct stat existing;
    if (place.folder != nullptr && fstatat(place.folder->fd, place.name.c_str(), &existing, 0) == 0 &&
        is_input_file(run, existing))
      fail("won't overwrite the input file %s\n", place.shown.c_str());
  }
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
  if (!settings.picture.empty()) read_cover(run);
  if (settings.silence_frames != 0 && !settings.dry_run && !settings.print_done) {
    std::printf("adding %d frames of digital silence\n", settings.silence_frames);
    check_stdout();
  }
  if (run.timeline_files.empty()) open_input(run);
  else open_timeline(run);
  if (settings.wav_mode && !settings.templated && !wav_base_fits(settings.base)) {
    note_cause_text(wav_base_cause(settings.base));
    fail("output name too long for WAV - max. 5 chars.\n");
  }
  if (!run.timeline) run.decoder = open_image(run.reader, run.start_offset, run.input_stat, settings);
  const bool probe = !run.decoder && !run.timeline && (settings.wav_mode || settings.flac);
  if (probe) probe_input(run);
  if (probe && settings.from_cue.empty()) refuse_big_endian_wave(run);
  // The sheet inside the input is named as such in messages.
  if (settings.embedded_cue) run.settings.from_cue = "inside " + settings.input_path;
  if (!settings.from_cue.empty()) read_sheet(run, probe);
  open_output_folder(run);
  if (!settings.from_cue.empty() && !settings.embedded_cue) refuse_sheet_as_output(run);
  if (!settings.cue_path.empty()) open_cue_folder(run);
  if (!settings.from_cue.empty()) {
    run.cuts = start_cue_split(run.reader, run.sheet, settings.rules.gaps);
    run.first_number = static_cast<std::uint64_t>(run.cuts.cuts.front().number);
    run.state.tracks = cue_marks(run.sheet);
    if (settings.input_from_sheet) refuse_inputs_as_outputs(run);
  }
  if (settings.templated) check_templated_names(run);
  if (whole_or_nothing(settings) && !settings.dry_run) remove_temporaries_on_signals();
  if (settings.dry_run && !settings.json) print_listing_header(settings.checksums);
}



// Makes the file; gives its descriptor.
int start_file(run_record& run, const output_place& place, bool first,
               temporary_file& temporary) {
  const run_settings& settings = run.settings;
  const std::string& name = place.name;
  const std::string& shown = place.shown;
  const output_folder& folder = *place.folder;
  set_output_subject(shown);
  const int fd = whole_or_nothing(settings)
                     ? create_temporary_output(folder, name, shown, run.input_stat, temporary)
                     : create_output(folder, name, shown, run.input_stat, settings.no_clobber);
  // A FLAC file is named once it is complete.
  if (!settings.print_done && !settings.flac) {
    std::printf("%s:\n", shown.c_str());
    check_stdout();
    if (first && run.wave_input) {
      std::fputs("Skipping existing WAVE header...\n", stdout);
      check_stdout();
    }
  }
  return fd;
}

// The FLAC encoders at once: --jobs, or one per online processor.
int flac_jobs(const run_settings& settings) {
  return settings.jobs != 0 ? settings.jobs
                            : static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// How the splitter's frames reach the file: through the block writer, or
// in FLAC mode through an encoder whose stream writes into the file.
void connect_file(run_record& run, int fd, std::uint64_t number, file_output& file,
                  file_writer& writer, std::FILE*& stored) {
  if (!run.settings.flac) {
    writer.fd = fd;
    writer.source = &run.reader;
    writer.block = reinterpret_cast<unsigned char*>(run.output_buffer.data());
    file.writer = &writer;
    file.reader = &run.reader;
    watch_reader(run.reader, &writer);
    if (run.settings.wav_mode) {
      wave_header placeholder;
      fill_wave_header(placeholder, 0);
      write_other_bytes(writer, placeholder.bytes, WAVE_HEADER_BYTES);
    }
    return;
  }
  stored = fdopen(fd, "wb");
  if (stored == nullptr ||
      std::setvbuf(stored, run.output_buffer.data(), _IOFBF, run.output_buffer.size()) != 0)
    fail("couldn't allocate output buffer\n");
  // A pipe's file ends when the audio does: its length is not known, so
  // it has no seek table.
  const int jobs = flac_jobs(run.settings);
  if (jobs > 1) {
    file.out = flac_piece_stream(stored, run.settings.flac_level, tags_for(run, number, 0),
                                 layout_of(run, false), jobs);
  } else {
    flac_writer* encoder = start_flac(stored, run.settings.flac_level, tags_for(run, number, 0),
                                      0, layout_of(run, false));
    file.out = encoder == nullptr ? nullptr
                                  : flac_stream(encoder, run.flac_buffer, PLAIN_BLOCK_BYTES);
  }
  if (file.out == nullptr) fail_write();
  // The pieces' stream takes what the splitter writes in blocks of its own.
  if (jobs > 1 && std::setvbuf(file.out, run.flac_buffer, _IOFBF, PLAIN_BLOCK_BYTES) != 0)
    fail("couldn't allocate output buffer\n");
}

// A file is complete under its name: the lines that say so.
void announce_done(const run_record& run, const std::string& shown, bool first) {
  const run_settings& settings = run.settings;
  hide_progress();
  if (settings.print_done) {
    // A script may act on the path at once: the file is complete and closed.
    std::fputs(shown.c_str(), stdout);
    std::fputc(settings.null_ends ? '\0' : '\n', stdout);
    // A failed flush leaves the stream's error set, for check_stdout below.
    std::fflush(stdout);
  } else if (settings.flac) {
    std::printf("%s:\n", shown.c_str());
    if (first && run.wave_input) std::fputs("Skipping existing WAVE header...\n", stdout);
  }
  check_stdout();
}

// The number of the file after `number`: the next one, or with --from-cue
// the sheet's number of the next track cut (data tracks make no file).
std::uint64_t next_number(const run_record& run, std::uint64_t number) {
  if (run.settings.from_cue.empty() || run.cuts.next >= run.cuts.cuts.size()) return number + 1;
  return static_cast<std::uint64_t>(run.cuts.cuts[run.cuts.next].number);
}

// --min-track: the frames of the track after a file, held until they are
// known to make a file of their own (or to be joined to this one).
struct held_track {
  std::vector<unsigned char> frames;  // as read from the input
  std::uint64_t first_frame = 0;
  std::uint64_t count = 0;
  std::uint64_t number = 0;  // the file's number
  bool whole = false;        // the track ended: nothing more to copy into it
};

void hold_frame(void* watcher, const unsigned char* written, const unsigned char*) {
  auto* frames = static_cast<std::vector<unsigned char>*>(watcher);
  frames->insert(frames->end(), written, written + FRAME_BYTES);
}

// The shortest file --min-track lets stand; a FLAC file always holds audio.
std::uint64_t least_frames(const run_settings& settings) {
  return static_cast<std::uint64_t>(settings.flac ? std::max(1, settings.min_track)
                                                  : settings.min_track);
}

// Writes held frames into `file` as if they had just been read; one that
// is not quiet is audio, as the splitter counts it.
void replay(file_output& file, const held_track& held, const split_rules& rules) {
  for (std::uint64_t i = 0; i < held.count; ++i) {
    const unsigned char* frame = held.frames.data() + i * FRAME_BYTES;
    write_input_frame(file, frame, held.first_frame + i);
    file.has_audio |= !is_quiet_frame(frame, rules.threshold, rules.big_endian);
  }
}

// A track joined to the file before it leaves no mark in a written sheet:
// in a silence run, the mark of its first audio frame, which lies among
// its frames [first, first + count).
void forget_track(run_record& run, std::size_t cut, std::uint64_t first, std::uint64_t count) {
  if (!run.settings.from_cue.empty()) {
    run.joined_tracks.push_back(run.cuts.cuts[cut].track);
    return;
  }
  std::vector<track_mark>& marks = run.state.tracks;
  marks.erase(std::remove_if(marks.begin(), marks.end(),
                             [&](const track_mark& mark) {
                               return mark.start >= first && mark.start < first + count;
                             }),
              marks.end());
}

// Copies the frames of file `number` (unless `whole`: they are all
// there), then (with --min-track) each following track shorter than the
// least, joined to it. The first frames of the track after it, long
// enough for a file of its own, are left in `next`.
void copy_joined(run_record& run, file_output& file, std::uint64_t number, bool whole,
                 held_track& next) {
  if (!whole) copy_next_file(run, file);
  const std::uint64_t least = least_frames(run.settings);
  while (least > 0 && !run.state.end_of_input) {
    file_output hold;
    held_track held;
    hold.on_input_frame = hold_frame;
    hold.watcher = &held.frames;
    hold.frame_limit = least;
    held.number = next_number(run, number);
    const std::size_t cut = run.cuts.next;
    copy_next_file(run, hold);
    held.first_frame = hold.first_frame;
    held.count = hold.input_frames;
    held.whole = !hold.paused;
    if (held.count >= least) {
      next = std::move(held);
      return;
    }
    forget_track(run, cut, held.first_frame, held.count);
    replay(file, held, run.settings.rules);
  }
}

// A dry run's line for the file just counted.
void list_file(run_record& run, const output_place& place, std::uint64_t number,
               const file_output& file) {
  const run_settings& settings = run.settings;
  const std::uint64_t header = settings.wav_mode ? WAVE_HEADER_BYTES : 0;
  const std::uint64_t silence = static_cast<std::uint64_t>(settings.silence_frames) * FRAME_BYTES;
  listing_row row;
  row.name = place.shown;
  row.number = number;
  row.first_frame = file.input_frames != 0 ? file.first_frame : run.reader.frames_read;
  row.frames = file.input_frames;
  // A FLAC file's size is known only once it is encoded.
  row.bytes = settings.flac ? UNKNOWN_BYTES : header + file.input_frames * FRAME_BYTES + silence;
  if (listing_waits(settings)) {
    run.rows.push_back(row);
  } else {
    hide_progress();
    print_listing_line(row);
  }
}

// Watches a dry run's file for its checksums.
void watch_sums(run_record& run, std::uint64_t number, file_output& file) {
  // A hidden track 0 is no track of the disc's: AccurateRip's first
  // track is the first that holds frames after it.
  bool earlier_track = false;
  for (const listing_row& row : run.rows) earlier_track |= row.number != 0 && row.frames != 0;
  run.sums.emplace_back();
  run.sums.back().first_track = !earlier_track && number != 0;
  file.on_input_frame = watch_input_frame;
  file.on_silence = watch_silence;
  file.watcher = &run.sums.back();
  file.big_endian_input = run.settings.rules.big_endian;
}

// Makes (or on a dry run, lists) one output file; `carried` holds its
// first frames when --min-track read them ahead, and then the next file's.
void make_file(run_record& run, std::uint64_t number, held_track& carried) {
  const run_settings& settings = run.settings;
  const output_place place = place_of(run, number, !settings.dry_run);
  const std::string& shown = place.shown;
  const std::string& name = place.name;
  progress_file(shown);
  file_output file;
  file.swap_bytes = settings.rules.big_endian && form_of(settings) != output_form::raw;
  temporary_file temporary;
  file_writer writer;
  std::FILE* stored = nullptr;  // the FLAC file's stream
  int fd = -1;
  // A dry run refuses what the real run would refuse before writing.
  if (settings.dry_run) {
    if (place.folder != nullptr)
      check_output_name(*place.folder, name, shown, run.input_stat, whole_or_nothing(settings));
    if (settings.checksums) watch_sums(run, number, file);
  } else {
    fd = start_file(run, place, number == run.first_number, temporary);
    connect_file(run, fd, number, file, writer, stored);
  }
  replay(file, carried, settings.rules);
  held_track next;
  copy_joined(run, file, number, carried.whole, next);
  carried = std::move(next);
  const std::uint64_t data_bytes =
      file.input_frames * FRAME_BYTES + append_silence(file, settings.silence_frames);
  if (settings.dry_run) return list_file(run, place, number, file);
  if (settings.flac) {
    // Closing the encoder encodes the last bytes and completes the stream;
    // closing the file sends out its last buffered bytes.
    if (std::fclose(file.out) != 0 || std::fclose(stored) != 0) fail_write();
  } else {
    // What is left goes out, then the header's final sizes over the
    // placeholder; the close must succeed too, or the file may be short.
    watch_reader(run.reader, nullptr);
    if (!flush_writer(writer)) fail_write();
    if (settings.wav_mode) write_final_header(fd, data_bytes);
    if (close(fd) != 0) fail_write();
  }
  if (whole_or_nothing(settings))
    put_output_in_place(temporary, name, shown, settings.no_clobber);
  announce_done(run, shown, number == run.first_number);
}

// A FLAC job's own reader of a timeline, sought to its frames.
std::function<std::unique_ptr<audio_decoder>()> timeline_opener(const run_record& run) {
  return [&run] {
    return std::unique_ptr<audio_decoder>(new timeline_decoder(run.timeline_files, false));
  };
}

// FLAC from a regular file: the whole split is planned first, as a dry run
// would, so every file's frames and the number of files are known; then
// the files are encoded at once, each by its own encoder reading its
// frames by position.
void make_flac_files_at_once(run_record& run) {
  const run_settings& settings = run.settings;
  const int jobs = flac_jobs(settings);
  std::unique_ptr<image_batch> image;
  if (run.decoder)
    image = std::make_unique<image_batch>(
        run.reader, *run.decoder, !settings.from_cue.empty(),
        image_opener(*run.decoder, run.reader.fd, run.start_offset, run.input_stat,
                     settings.input_path),
        jobs);
  std::vector<flac_job> files;
  std::vector<std::uint64_t> numbers;
  do {
    file_output file;
    const std::uint64_t number = files.empty() ? run.first_number : next_number(run, numbers.back());
    const std::size_t cut = run.cuts.next;
    copy_next_file(run, file);
    if (!files.empty() && file.input_frames < least_frames(settings)) {
      // --min-track, and a FLAC file always holds audio: joined.
      forget_track(run, cut, file.first_frame, file.input_frames);
      files.back().joined.emplace_back(file.first_frame, file.input_frames);
    } else {
      flac_job job;
      job.first_frame = file.first_frame;
      job.frames = file.input_frames;
      files.push_back(job);
      numbers.push_back(number);
    }
  } while (!run.state.end_of_input);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const output_place place = place_of(run, numbers[i], true);
    files[i].shown = place.shown;
    files[i].name = place.name;
    files[i].folder = place.folder;
    check_output_name(*place.folder, place.name, place.shown, run.input_stat, true);
  }
  const std::uint64_t real_tracks = files.size() - (run.first_number == 0 ? 1 : 0);
  for (std::size_t i = 0; i < files.size(); ++i)
    files[i].tags = tags_for(run, numbers[i], real_tracks);
  flac_batch batch;
  batch.input_fd = run.reader.fd;
  batch.audio_start = run.audio_start;
  batch.silence_frames = settings.silence_frames;
  batch.level = settings.flac_level;
  batch.jobs = jobs;
  batch.big_endian = settings.rules.big_endian;
  batch.no_clobber = settings.no_clobber;
  batch.layout = layout_of(run, true);
  batch.folder = &run.folder;
  batch.input = &run.input_stat;
  if (progress_shown())
    batch.waiting = [&](std::uint64_t encoded, std::size_t i) {
      progress_file(files[i].shown);
      progress_at(encoded);
    };
  if (image) {
    batch.open_image = image->job_opener();
    batch.before_in_place = image->check_waiter();
  }
  if (run.timeline) batch.open_image = timeline_opener(run);
  encode_flac_files(files, batch,
                    [&](std::size_t i) { announce_done(run, files[i].shown, i == 0); });
  if (image) image->finish();
}

// The listing that waited for the end: the checksums, with the last
// track's AccurateRip sums cut short as the algorithm asks, and the disc.
void print_waiting_listing(run_record& run) {
  const run_settings& settings = run.settings;
  std::size_t last_track = run.rows.size();
  for (std::size_t i = 0; i < run.rows.size(); ++i)
    if (run.rows[i].frames != 0 && run.rows[i].number != 0) last_track = i;
  for (std::size_t i = 0; settings.checksums && i < run.rows.size(); ++i) {
    listing_row& row = run.rows[i];
    row.has_sums = true;
    row.crc32 = run.sums[i].crc;
    row.has_accuraterip = row.frames != 0 && row.number != 0;
    accuraterip_sums(run.sums[i], i == last_track, row.ar1, row.ar2);
  }
  if (!settings.json) {
    for (const listing_row& row : run.rows) print_listing_line(row);
    return;
  }
  listing_facts facts;
  facts.input_name = settings.input_path;
  facts.wave_header = run.wave_input;
  facts.layout = settings.from_cue.empty() ? "silence" : "cue";
  facts.checksums = settings.checksums;
  for (const track_mark& mark : run.state.tracks) facts.track_starts.push_back(mark.start);
  facts.lead_out = run.reader.frames_read;
  const disc_ids ids = disc_ids_of(facts.track_starts, facts.lead_out);
  facts.musicbrainz_id = ids.musicbrainz;
  facts.freedb_id = ids.freedb;
  facts.accuraterip_id = ids.accuraterip;
  print_listing_json(facts, run.rows);
}

// A timeline's files as the written sheet's FILE lines name them.
std::vector<sheet_file_line> timeline_lines(const run_record& run) {
  std::vector<sheet_file_line> lines;
  for (const timeline_file& file : run.timeline_files) {
    sheet_file_line line;
    line.name = path_from_folder(folder_part(run.settings.cue_path), file.path);
    line.type = file.image || file.has_header ? "WAVE"
                : run.settings.rules.big_endian ? "MOTOROLA" : "BINARY";
    line.frames = file.frames;
    lines.push_back(line);
  }
  return lines;
}

void write_cue_sheet(const run_record& run) {
  std::vector<cue_track> tracks;
  for (const track_mark& mark : run.state.tracks)
    tracks.push_back({mark.start, mark.after_gap, mark.gap_start, ""});
  // A --from-cue run gives back what its sheet says of each audio track,
  // and leaves out the tracks --min-track joined to the file before them.
  std::vector<cue_track> kept;
  std::size_t audio = 0;
  for (std::size_t i = 0; i < run.sheet.tracks.size() && audio < tracks.size(); ++i) {
    if (run.sheet.tracks[i].data) continue;
    cue_track& track = tracks[audio++];
    track.lines = track_lines(run.sheet.tracks[i]);
    if (std::find(run.joined_tracks.begin(), run.joined_tracks.end(), i) ==
        run.joined_tracks.end())
      kept.push_back(track);
  }
  if (!run.sheet.tracks.empty()) tracks = kept;
  const char* type =
      run.wave_input || run.decoder ? "WAVE"
      : run.settings.rules.big_endian ? "MOTOROLA" : "BINARY";
  const std::string input = is_standard_input(run.settings)
                                ? "-"
                                : path_from_folder(folder_part(run.settings.cue_path),
                                                   run.settings.input_path);
  set_output_subject(run.settings.cue_path);
  const std::string text = run.timeline ? timeline_cue_sheet(timeline_lines(run), tracks,
                                                             disc_lines(run.sheet))
                                        : cue_sheet(input, type, tracks, disc_lines(run.sheet));
  write_whole_file(run.cue_folder, run.cue_name, text);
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
  run_record run;
  run.input_closed = input_closed;
  const std::string refusal = read_command_line(argc, argv, run.settings);
  start_reports(run.settings);
  if (!refusal.empty()) {
    note_cause_text(run.settings.refusal_detail);
    fail("%s", refusal.c_str());
  }
  if (run.settings.action != run_settings::split)
    return show_text(run.settings, argc > 0 && argv[0] != nullptr ? argv[0] : "mutecut");
  prepare(run);
  start_progress(progress_of(run.settings), run.reader,
                 run.timeline ? timeline_bytes(run)
                              : input_length(run.input_stat, run.start_offset, run.reader));
  if (run.settings.flac && !run.settings.dry_run && S_ISREG(run.input_stat.st_mode)) {
    make_flac_files_at_once(run);
  } else {
    std::uint64_t number = run.first_number;
    held_track carried;
    make_file(run, number, carried);
    while (!run.state.end_of_input || carried.count != 0) {
      number = carried.count != 0 ? carried.number : next_number(run, number);
      make_file(run, number, carried);
    }
  }
  end_progress();
  if (run.settings.dry_run && listing_waits(run.settings)) print_waiting_listing(run);
  if (!run.settings.cue_path.empty()) write_cue_sheet(run);
  stop_reading(run.reader);
  close(run.reader.fd);
  for (const output_folder* folder : {&run.folder, &run.cue_folder})
    if (folder->fd >= 0) close(folder->fd);
  return 0;
}
