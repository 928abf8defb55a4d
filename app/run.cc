#include "app/run.h"

#include <sys/stat.h>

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
  char input_buffer[STREAM_BUFFER_BYTES];
  char output_buffer[STREAM_BUFFER_BYTES];  // one output file at a time
  struct stat input_stat;
  frame_reader reader;
  split_state state;
  bool wave_input = false;  // the input started with a WAVE header
};

bool is_standard_input(const run_settings& settings) {
  return settings.input_path == "-";
}

void open_input(run_record& run) {
  const std::string& path = run.settings.input_path;
  std::FILE* in =
      is_standard_input(run.settings) ? stdin : std::fopen(path.c_str(), "rb");
  if (in == nullptr || fstat(fileno(in), &run.input_stat) != 0 ||
      S_ISDIR(run.input_stat.st_mode))
    fail("can't open %s\n", path.c_str());
  if (std::setvbuf(in, run.input_buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0)
    fail("couldn't allocate input buffer\n");
  run.reader.in = in;
}

std::string output_path(const run_settings& settings, std::uint64_t number) {
  std::string name = output_name(settings.base, number, settings.wav_mode);
  if (settings.folder.empty()) return name;
  return settings.folder.back() == '/' ? settings.folder + name
                                       : settings.folder + "/" + name;
}

// The folder part of `path` ("." for none) and the name after it.
std::string folder_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string name_part(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool same_folder(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (a == b) return true;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         same_file(first, second);
}

// The cue sheet may be neither the input nor one of the outputs, by any
// spelling of its folder.
void check_cue_path(const run_record& run) {
  const run_settings& settings = run.settings;
  if (!is_standard_input(settings) && !fits_cue_sheet(settings.input_path))
    fail("can't name %s in a cue sheet\n", settings.input_path.c_str());
  const std::string& cue = settings.cue_path;
  struct stat existing;
  const bool is_input =
      stat(cue.c_str(), &existing) == 0 && same_file(existing, run.input_stat);
  const std::string first_output = output_path(settings, 1);
  const bool is_output =
      is_output_name(name_part(cue), name_part(settings.base), settings.wav_mode) &&
      same_folder(folder_part(cue), folder_part(first_output));
  if (is_input || is_output) fail("won't write the cue sheet over %s\n", cue.c_str());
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
// messages come.
void prepare(run_record& run) {
  const run_settings& settings = run.settings;
  if (settings.silence_frames != 0 && !settings.dry_run) {
    std::printf("adding %d frames of digital silence\n", settings.silence_frames);
    check_stdout();
  }
  open_input(run);
  if (settings.wav_mode && !wav_base_fits(settings.base))
    fail("output name too long for WAV - max. 5 chars.\n");
  if (!settings.cue_path.empty()) check_cue_path(run);
  if (settings.wav_mode) probe_input(run);
  if (!settings.folder.empty() && !settings.dry_run) make_folders(settings.folder);
  if (settings.dry_run) print_listing_header();
}

std::FILE* start_file(run_record& run, const std::string& name, bool first) {
  std::FILE* out = create_output(name, run.input_stat, run.output_buffer);
  std::printf("%s:\n", name.c_str());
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
  const std::string name = output_path(settings, number);
  file_output file;
  // A dry run refuses what the real run would refuse before writing.
  if (settings.dry_run) refuse_input_as_output(name, run.input_stat);
  else file.out = start_file(run, name, number == 1);
  std::uint64_t data_bytes =
      copy_until_silence(run.reader, settings.rules, run.state, file);
  data_bytes += append_silence(file, settings.silence_frames);
  if (settings.dry_run) {
    const std::uint64_t header = settings.wav_mode ? WAVE_HEADER_BYTES : 0;
    const std::uint64_t first =
        file.input_frames != 0 ? file.first_frame : run.reader.frames_read;
    print_listing_line(name, first, file.input_frames, header + data_bytes);
    return;
  }
  if (settings.wav_mode) finish_wave_file(file.out, data_bytes);
  // The close sends out the last buffered bytes; a failure there means the
  // file is short.
  if (std::fclose(file.out) != 0) fail_write();
}

void write_cue_sheet(const run_record& run) {
  if (run.state.tracks.size() > MAX_CUE_TRACKS)
    fail("cue sheet can't hold more than 99 tracks: %s\n", run.settings.cue_path.c_str());
  std::vector<cue_track> tracks;
  for (const track_mark& mark : run.state.tracks)
    tracks.push_back({mark.start, mark.after_gap, mark.gap_start});
  write_whole_file(run.settings.cue_path,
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

int split_run(int argc, char** argv) {
  run_record run;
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
  return 0;
}
