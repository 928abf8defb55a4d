#include "app/run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/settings.h"
#include "output/naming.h"
#include "output/output_file.h"
#include "output/report.h"
#include "output/wave_header.h"
#include "split/failure.h"
#include "split/frames.h"
#include "split/splitter.h"
#include "split/wave_input.h"

// The frame reader's blocks skip the stream's own copy only when they ask
// for a whole stream buffer at a time.
static_assert(READ_BLOCK_BYTES == STREAM_BUFFER_BYTES,
              "read blocks and the input stream buffer must be the same size");

namespace {

// Everything one run holds, for its whole length.
struct run_record {
  run_settings settings;
  bool input_closed = false;  // descriptor 0 was closed when the run began
  char input_buffer[STREAM_BUFFER_BYTES];
  char output_buffer[STREAM_BUFFER_BYTES];  // one output file at a time
  struct stat input_stat;
  frame_reader reader;
  split_state state;
  bool wave_input = false;  // the input started with a WAVE header
  // The folder the outputs go to, and their base name inside it. On a dry
  // run whose --dir does not exist yet it is not open: there is nothing in
  // it to check.
  output_folder folder;
  bool folder_open = false;
  std::string base_in_folder;
  output_folder cue_folder;
  std::string cue_name;
};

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

void open_input(run_record& run) {
  const std::string& path = run.settings.input_path;
  // A closed standard input is held by /dev/null, which would read as an
  // empty input and replace the first output with an empty file.
  std::FILE* in = nullptr;
  if (!is_standard_input(run.settings)) in = std::fopen(path.c_str(), "rb");
  else if (!run.input_closed) in = stdin;
  if (in == nullptr || fstat(fileno(in), &run.input_stat) != 0 ||
      S_ISDIR(run.input_stat.st_mode))
    fail("can't open %s\n", path.c_str());
  refuse_stdout_as_input(run.input_stat, path);
  if (std::setvbuf(in, run.input_buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0)
    fail("couldn't allocate input buffer\n");
  run.reader.in = in;
}

// `name` in the output folder as name lines show it: behind --dir, or
// behind OUTFILE's folder part.
std::string shown_path(const run_settings& settings, const std::string& name) {
  if (settings.folder.empty()) {
    const std::size_t slash = settings.base.rfind('/');
    return slash == std::string::npos ? name : settings.base.substr(0, slash + 1) + name;
  }
  return settings.folder.back() == '/' ? settings.folder + name
                                       : settings.folder + "/" + name;
}

std::string output_path(const run_settings& settings, std::uint64_t number) {
  return shown_path(settings, output_name(name_part(settings.base), number, settings.wav_mode));
}

// --no-clobber: any file of an output name of this run, whatever its
// number, is refused before the first file, so that no earlier run's
// files stand beside this run's.
void refuse_existing_outputs(const run_record& run) {
  DIR* listing = fdopendir(dup(run.folder.fd));
  if (listing == nullptr) fail("can't open %s\n", output_path(run.settings, 1).c_str());
  // The lowest number is named, whatever order the folder lists them in.
  std::string first;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (is_output_name(name, run.base_in_folder, run.settings.wav_mode) &&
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
  std::string path = folder_part(settings.base);
  if (!settings.folder.empty()) {
    path = settings.folder;
    if (settings.dry_run) {
      if (!check_folders(path)) return;
    } else {
      make_folders(path);
    }
  }
    if (!open_folder(path, run.folder)) fail("can't open %s\n", output_path(settings, 1).c_str());
  run.folder_open = true;
  if (settings.no_clobber) refuse_existing_outputs(run);
}

// The sheet's folder gets a handle of its own; the sheet may be neither the
// input nor one of the outputs, compared by what the names lead to.
void open_cue_folder(run_record& run) {
  const run_settings& settings = run.settings;
  if (!is_standard_input(settings) && !fits_cue_sheet(settings.input_path))
    fail("can't name %s in a cue sheet\n", settings.input_path.c_str());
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
  struct stat existing;
  const bool exists =
      opened && fstatat(run.cue_folder.fd, run.cue_name.c_str(), &existing, 0) == 0;
  if (!opened || run.cue_name.empty() ||
      faccessat(run.cue_folder.fd, ".", W_OK | X_OK, AT_EACCESS) != 0 ||
      (exists && S_ISDIR(existing.st_mode)))
    fail("can't write the cue sheet %s\n", cue.c_str());
  const bool is_input = exists && same_file(existing, run.input_stat);
  const bool is_output =
      run.folder_open && same_file(run.cue_folder.identity, run.folder.identity) &&
      is_output_name(run.cue_name, run.base_in_folder, settings.wav_mode);
  if (is_input || is_output) fail("won't write the cue sheet over %s\n", cue.c_str());
  run.state.limits.tracks = MAX_CUE_TRACKS;
  run.state.limits.last_start = MAX_CUE_FRAME;
  run.state.limits.sheet = cue;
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
}

// Checks and opens everything the file cycle needs, in the order the
// messages come. Every refusal that does not depend on the audio comes
// here, before the first file.
void prepare(run_record& run) {
  const run_settings& settings = run.settings;
  check_stdout_before_opening(run);
    if (settings.silence_frames != 0 && !settings.dry_run && !settings.print_done) {
    std::printf("adding %d frames of digital silence\n", settings.silence_frames);
    check_stdout();
  }
  open_input(run);
  if (settings.wav_mode && !wav_base_fits(settings.base))
    fail("output name too long for WAV - max. 5 chars.\n");
  if (settings.wav_mode) probe_input(run);
  open_output_folder(run);
  if (!settings.cue_path.empty()) open_cue_folder(run);
    if (settings.atomic && !settings.dry_run) remove_temporaries_on_signals();
  if (settings.dry_run) print_listing_header();
}

// With --atomic the file is made under a temporary name beside its own;
// an old file of its name stays until the rename replaces it.
std::FILE* start_temporary(run_record& run, const std::string& name, const std::string& shown,
                           temporary_file& made) {
  check_output_name(run.folder, name, shown, run.input_stat);
  if (!create_temporary(run.folder, name, &run.input_stat, made))
    fail("can't open %s\n", shown.c_str());
  std::FILE* out = fdopen(made.fd, "wb");
  if (out == nullptr) fail("can't open %s\n", shown.c_str());
  if (std::setvbuf(out, run.output_buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0)
    fail("couldn't allocate output buffer\n");
  return out;
}

std::FILE* start_file(run_record& run, const std::string& name, const std::string& shown,
                      bool first, temporary_file& temporary) {
  std::FILE* out =
      run.settings.atomic
          ? start_temporary(run, name, shown, temporary)
          : create_output(run.folder, name, shown, run.input_stat, run.output_buffer);
  if (run.settings.print_done) {
    if (run.settings.wav_mode) start_wave_file(out);
    return out;
  }
  std::printf("%s:\n", shown.c_str());
  check_stdout();
  if (first && run.wave_input) {
    std::fputs("Skipping existing WAVE header...\n", stdout);
    check_stdout();
  }
  if (run.settings.wav_mode) start_wave_file(out);
  return out;
}

// Makes (or on a dry run, lists) one output file.
void make_file(run_record& run, std::uint64_t number) {
  const run_settings& settings = run.settings;
  const std::string shown = output_path(settings, number);
  const std::string name = output_name(run.base_in_folder, number, settings.wav_mode);
    file_output file;
  temporary_file temporary;
  // A dry run refuses what the real run would refuse before writing.
  if (settings.dry_run) {
    if (run.folder_open) check_output_name(run.folder, name, shown, run.input_stat);
  } else {
        file.out = start_file(run, name, shown, number == 1, temporary);
  }
  std::uint64_t data_bytes =
      copy_until_silence(run.reader, settings.rules, run.state, file);
  data_bytes += append_silence(file, settings.silence_frames);
  if (settings.dry_run) {
    const std::uint64_t header = settings.wav_mode ? WAVE_HEADER_BYTES : 0;
    const std::uint64_t first =
        file.input_frames != 0 ? file.first_frame : run.reader.frames_read;
    print_listing_line(shown, first, file.input_frames, header + data_bytes);
    return;
  }
  if (settings.wav_mode) finish_wave_file(file.out, data_bytes);
  // The close sends out the last buffered bytes; a failure there means the
  // file is short.
    if (std::fclose(file.out) != 0) fail_write();
  if (settings.atomic && !put_temporary_in_place(temporary.slot, name)) fail_write();
  if (settings.print_done) {
    // A script may act on the path at once: the file is complete and closed.
    std::fputs(shown.c_str(), stdout);
    std::fputc(settings.null_ends ? '\0' : '\n', stdout);
    if (std::fflush(stdout) != 0) fail_write();
    check_stdout();
  }
}

void write_cue_sheet(const run_record& run) {
  std::vector<cue_track> tracks;
  for (const track_mark& mark : run.state.tracks)
    tracks.push_back({mark.start, mark.after_gap, mark.gap_start});
  write_whole_file(run.cue_folder, run.cue_name,
                   cue_sheet(run.settings.input_path, run.wave_input, tracks));
}

// The usage, help and version texts; the status they end with.
int show_text(const run_settings& settings, const char* program) {
  if (settings.action == run_settings::usage) print_usage(program);
  if (settings.action == run_settings::help) print_help(program);
  if (settings.action == run_settings::version) print_version();
  if (std::fflush(stdout) != 0) fail_write();
  check_stdout();
  return 0;
}

}  // namespace

int split_run(int argc, char** argv, bool input_closed) {
  run_record run;
  run.input_closed = input_closed;
  const std::string refusal = read_command_line(argc, argv, run.settings);
  if (!refusal.empty()) fail("%s", refusal.c_str());
  if (run.settings.action != run_settings::split)
    return show_text(run.settings, argc > 0 && argv[0] != nullptr ? argv[0] : "mutecut");
  prepare(run);
  std::uint64_t number = 1;
  do {
    make_file(run, number++);
  } while (!run.state.end_of_input);
    if (!run.settings.cue_path.empty()) write_cue_sheet(run);
  std::fclose(run.reader.in);
  for (const output_folder* folder : {&run.folder, &run.cue_folder})
    if (folder->fd >= 0) close(folder->fd);
  return 0;
}
