#include "app/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "output/naming.h"
#include "output/wave_header.h"
#include "split/failure.h"
#include "split/frames.h"

namespace {

// Run-wide storage: one of each for the whole run, nothing per frame.
char input_buffer[STREAM_BUFFER_BYTES];
char output_buffer[STREAM_BUFFER_BYTES];  // one output file at a time
split_state state;
wave_header header;
std::string name;

// Past this a number is far out of any count's range; holding it here keeps
// the arithmetic defined however many digits are typed.
constexpr long long DECIMAL_BOUND = 1000000000000LL;

void print_usage(const char* program) {
  std::fprintf(stderr,
               "\n"
               "mutecut ver. msc-7.1\n"
               "\n"
               "split file on digital silence (1/75th second)\n"
               "written by the mutecut developers, 2026\n"
               "\n"
               "usage: %s <infile> <outfile> [WAV] format output "
               "[#] add # frames of digital silence\n",
               program);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deleting and re-creating an output that is the input (by any path, hard
// links included) would destroy the input while it is being read.
void refuse_input_as_output(const std::string& output,
                            const struct stat& input) {
  struct stat existing;
  if (stat(output.c_str(), &existing) == 0 && same_file(existing, input))
    fail("won't overwrite the input file %s\n", output.c_str());
}

std::FILE* create_output(const std::string& output, const struct stat& input) {
  refuse_input_as_output(output, input);
  // unlink, not remove: a folder of that name is never deleted, and the
  // create below then fails on it.
  unlink(output.c_str());
  std::FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) fail("can't open %s\n", output.c_str());
  if (std::setvbuf(out, output_buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0)
    fail("couldn't allocate output buffer\n");
  return out;
}

}  // namespace

long long parse_decimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    if (value < DECIMAL_BOUND) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

run_settings read_settings(char* const* extra, int count) {
  run_settings settings;
  if (count > 2) count = 2;
  for (int i = 0; i < count; ++i) {
    char first = extra[i][0];
    if (first == 'W' || first == 'w') settings.wav_mode = true;
  }
  for (int i = 0; i < count && settings.silence_frames == 0; ++i) {
    settings.silence_frames = parse_decimal(extra[i]);
    settings.count_argument = extra[i];
  }
  return settings;
}

int split_run(int argc, char** argv) {
  if (argc < 3) {
    print_usage(argc > 0 && argv[0] != nullptr ? argv[0] : "mutecut");
    return 0;
  }
  const char* input_path = argv[1];
  const char* base = argv[2];
  const run_settings settings = read_settings(argv + 3, argc - 3);
  if (settings.silence_frames < 0 ||
      settings.silence_frames > MAX_SILENCE_FRAMES)
    fail("frame count must be 0 to 32767: %s\n", settings.count_argument);

  if (settings.silence_frames != 0) {
    std::printf("adding %d frames of digital silence\n",
                static_cast<int>(settings.silence_frames));
    check_stdout();
  }

  std::FILE* in = std::fopen(input_path, "rb");
  struct stat input_stat;
  if (in == nullptr || fstat(fileno(in), &input_stat) != 0 ||
      S_ISDIR(input_stat.st_mode))
    fail("can't open %s\n", input_path);
  if (std::setvbuf(in, input_buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0)
    fail("couldn't allocate input buffer\n");

  start_split(state);
  std::uint64_t file_counter = 1;
  bool first_file = true;
  do {
    make_output_name(name, base, file_counter, settings.wav_mode);
    std::FILE* out = create_output(name, input_stat);
    std::printf("%s:\n", name.c_str());
    check_stdout();
    state.data_bytes = 0;
    if (settings.wav_mode)
      start_wave_file(in, out, header, state, first_file);
    copy_until_silence(in, out, state);
    append_silence(out, static_cast<long>(settings.silence_frames), state);
    if (settings.wav_mode) finish_wave_file(out, header, state.data_bytes);
    // The close sends out the last buffered bytes; a failure there means
    // the file is short.
    if (std::fclose(out) != 0) fail("write fails\n");
    first_file = false;
  } while (!state.end_of_input);

  std::fclose(in);
  return 0;
}
