#include "app/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "output/flac_file.h"
#include "output/template_name.h"
#include "split/cd_time.h"

#ifndef MUTECUT_VERSION
#define MUTECUT_VERSION "unknown"
#endif

namespace {

// Past this a number is far out of any count's range; holding it here keeps
// the arithmetic defined however many digits are typed.
constexpr long long DECIMAL_BOUND = 1000000000000LL;
// A FLAC metadata block's length is 24 bits, and libFLAC writes a PADDING
// block of at most 4 bytes less.
constexpr long MAX_FLAC_PADDING_BYTES = (1L << 24) - 4;

const char* const SEE_HELP = " (see mutecut --help)\n";

// A whole number of at most 9 digits and nothing else; -1 otherwise.
long strict_number(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stol(text);
}

// An option's value is applied to the settings; false when it is not a
// value the option accepts.
using apply_value = bool (*)(run_settings&, const std::string&);

struct option_spec {
  const char* name;
  bool takes_value;
  apply_value apply;
  const char* value_word;  // for --help
  // The description, in one or two lines (the second may be empty); built
  // from the limits the option checks, so that the help gives those.
  std::string help[2];
  // What a refused value could have been, said after the refusal; empty
  // for an option without a value.
  std::string allowed = "";
};

// N frames, or N seconds as "Ns", from 1 frame to `most`; -1 otherwise.
long frames_or_seconds(const std::string& value, long most) {
  const bool seconds = !value.empty() && value.back() == 's';
  long frames = strict_number(seconds ? value.substr(0, value.size() - 1) : value);
  if (frames < 0) return -1;
  if (seconds) frames *= static_cast<long>(FRAMES_PER_SECOND);
  return frames < 1 || frames > most ? -1 : frames;
}

bool set_min_gap(run_settings& s, const std::string& value) {
  const long frames = frames_or_seconds(value, MAX_MIN_GAP_FRAMES);
  if (frames < 0) return false;
  s.rules.min_gap = static_cast<int>(frames);
  s.min_gap_given = true;
  return true;
}

bool set_min_track(run_settings& s, const std::string& value) {
  const long frames = frames_or_seconds(value, MAX_MIN_TRACK_FRAMES);
  if (frames < 0) return false;
  s.min_track = static_cast<int>(frames);
  return true;
}

bool set_threshold(run_settings& s, const std::string& value) {
  const long level = strict_number(value);
  if (level < 0 || level > MAX_THRESHOLD) return false;
  s.rules.threshold = static_cast<int>(level);
  s.threshold_given = true;
  return true;
}

bool set_gaps(run_settings& s, const std::string& value) {
  s.gaps_given = true;
  const std::pair<const char*, gap_mode> modes[] = {{"drop", gap_mode::drop},
                                                    {"append", gap_mode::append},
                                                    {"prepend", gap_mode::prepend}};
  for (const auto& [word, mode] : modes)
    if (value == word) {
      s.rules.gaps = mode;
      return true;
    }
  return false;
}

bool set_folder(run_settings& s, const std::string& value) {
  s.folder = value;
  return !value.empty();
}

bool set_cue(run_settings& s, const std::string& value) {
  s.cue_path = value;
  return !value.empty();
}

bool set_files_cue(run_settings& s, const std::string& value) {
  s.files_cue = value;
  return !value.empty();
}

bool set_list(run_settings& s, const std::string&) { return s.dry_run = true; }
bool set_print_done(run_settings& s, const std::string&) { return s.print_done = true; }
bool set_null(run_settings& s, const std::string&) { return s.null_ends = true; }
bool set_atomic(run_settings& s, const std::string&) { return s.atomic = true; }
bool set_no_clobber(run_settings& s, const std::string&) { return s.no_clobber = true; }
bool set_flac(run_settings& s, const std::string&) { return s.flac = true; }
bool set_template(run_settings& s, const std::string&) { return s.templated = true; }
bool set_portable_names(run_settings& s, const std::string&) { return s.portable_names = true; }
bool set_checksums(run_settings& s, const std::string&) { return s.checksums = true; }
bool set_json(run_settings& s, const std::string&) { return s.json = true; }
bool set_progress(run_settings& s, const std::string&) { return s.progress = true; }
bool set_no_progress(run_settings& s, const std::string&) { return s.no_progress = true; }
bool set_embedded_cue(run_settings& s, const std::string&) { return s.embedded_cue = true; }

bool set_from_cue(run_settings& s, const std::string& value) {
  s.from_cue = value;
  return !value.empty();
}

bool set_byte_order(run_settings& s, const std::string& value) {
  if (value == "little") s.order = run_settings::byte_order::little;
  else if (value == "big") s.order = run_settings::byte_order::big;
  else return false;
  return true;
}

bool set_flac_level(run_settings& s, const std::string& value) {
  const long level = strict_number(value);
  if (level < 0 || level > MAX_FLAC_LEVEL) return false;
  s.flac_level = static_cast<int>(level);
  s.flac_level_given = true;
  return true;
}

bool set_flac_padding(run_settings& s, const std::string& value) {
  s.flac_padding = strict_number(value);
  return s.flac_padding >= 0 && s.flac_padding <= MAX_FLAC_PADDING_BYTES;
}

bool set_picture(run_settings& s, const std::string& value) {
  s.picture = value;
  return !value.empty();
}

bool set_jobs(run_settings& s, const std::string& value) {
  const long jobs = strict_number(value);
  if (jobs < 1 || jobs > MAX_JOBS) return false;
  s.jobs = static_cast<int>(jobs);
  return true;
}
bool set_help(run_settings& s, const std::string&) {
  s.action = run_settings::help;
  return true;
}
bool set_version(run_settings& s, const std::string&) {
  if (s.action != run_settings::help) s.action = run_settings::version;
  return true;
}

// A number in the help's and the refusals' texts.
std::string text_of(long number) { return std::to_string(number); }

const option_spec OPTIONS[] = {
    {"--min-gap",
     true,
     set_min_gap,
     "=N",
     {"a gap is N or more silent frames in a row (Ns: N seconds);",
      "shorter runs stay in (1 to " + text_of(MAX_MIN_GAP_FRAMES) + " frames, default 1)"},
     "must be 1 to " + text_of(MAX_MIN_GAP_FRAMES) + " frames, or 1s to " +
         text_of(MAX_MIN_GAP_FRAMES / static_cast<long>(FRAMES_PER_SECOND)) + "s"},
    {"--threshold",
     true,
     set_threshold,
     "=N",
     {"a frame is silent when every sample is within -N..N",
      "(0 to " + text_of(MAX_THRESHOLD) + ", default 0: digital zeros only)"},
     "must be 0 to " + text_of(MAX_THRESHOLD)},
    {"--gaps",
     true,
     set_gaps,
     "=MODE",
     {"drop (default): gap frames are not written; append: they",
      "end the file before; prepend: they start the file after"},
     "must be drop, append or prepend"},
    {"--min-track",
     true,
     set_min_track,
     "=N",
     {"a file of fewer than N input frames (Ns: N seconds) is",
      "joined to the one before (1 to " + text_of(MAX_MIN_TRACK_FRAMES) + "; FLAC: at least 1)"},
     "must be 1 to " + text_of(MAX_MIN_TRACK_FRAMES) + " frames, or seconds with s"},
    {"--dir",
     true,
     set_folder,
     "=DIR",
     {"make the files in DIR (created if missing); OUTFILE is",
      "then a bare name"},
     "must name a folder"},
    {"--list",
     false,
     set_list,
     "",
     {"dry run: list the files a run would make, with start,",
      "frames, length and bytes; nothing is written"}},
    {"--checksums",
     false,
     set_checksums,
     "",
     {"with --list: each file's CRC-32 and AccurateRip v1 and v2",
      "checksums; with --json also the disc IDs"}},
    {"--json", false, set_json, "", {"with --list: the listing as one JSON document"}},
    {"--cue",
     true,
     set_cue,
     "=FILE",
     {"write a cue sheet of the input's tracks to FILE"},
     "must name a file"},
    {"--files-cue",
     true,
     set_files_cue,
     "=FILE",
     {"write to FILE a cue sheet of the files made, a FILE line",
      "for each, that --from-cue=FILE cuts as this run did"},
     "must name a file"},
    {"--from-cue",
     true,
     set_from_cue,
     "=CUE",
     {"cut at the tracks of the cue sheet CUE, not at silence;",
      "pregaps follow --gaps (default here: append)"},
     "must name a file"},
    {"--embedded-cue",
     false,
     set_embedded_cue,
     "",
     {"cut at the cue sheet inside a FLAC or WavPack image, as",
      "--from-cue does at a sheet file"}},
    {"--byte-order",
     true,
     set_byte_order,
     "=ORDER",
     {"little (default) or big: the input's samples; big-endian",
      "audio is written little-endian to WAV and FLAC"},
     "must be little or big"},
    {"--print-done",
     false,
     set_print_done,
     "",
     {"print only the path of each file, once it is complete",
      "and closed, one per line; no other line on standard output"}},
    {"--null", false, set_null, "", {"with --print-done: end each path with a NUL byte"}},
    {"--atomic",
     false,
     set_atomic,
     "",
     {"write each file under a temporary name, renamed when it is",
      "complete; a failed or interrupted run removes it"}},
    {"--no-clobber",
     false,
     set_no_clobber,
     "",
     {"refuse the run if the folder holds any file named like an",
      "output of this run (an earlier run's, say)"}},
        {"--flac",
     false,
     set_flac,
     "",
     {"write FLAC files, base001.flac, ..., verified as they are",
      "encoded and tagged with TRACKNUMBER and TRACKTOTAL"}},
    {"--template",
     false,
     set_template,
     "",
     {"OUTFILE names each file: %n number, %t title, %p artist,",
      "%a album, %A album artist, %y date, %g genre, %d disc, %%"}},
    {"--portable-names",
     false,
     set_portable_names,
     "",
     {"with --template: names that every common file system and",
      "share accepts (:*?\"<>|\\ and control characters as _, ...)"}},
    {"--flac-level",
     true,
     set_flac_level,
     "=N",
     {"with --flac: the compression level, 0 to " + text_of(MAX_FLAC_LEVEL) + " (default " +
      text_of(DEFAULT_FLAC_LEVEL) + ")"},
     "must be 0 to " + text_of(MAX_FLAC_LEVEL)},
    {"--flac-padding",
     true,
     set_flac_padding,
     "=N",
     {"with --flac: bytes of PADDING in each file, 0 to " + text_of(MAX_FLAC_PADDING_BYTES),
      "(default " + text_of(DEFAULT_FLAC_PADDING) + "), so that tags can be edited in place"},
     "must be 0 to " + text_of(MAX_FLAC_PADDING_BYTES)},
    {"--picture",
     true,
     set_picture,
     "=FILE",
     {"with --flac: the JPEG or PNG image FILE as every file's",
      "front cover; auto: cover.jpg, folder.jpg... by the sheet"},
     "must name a file"},
    {"--jobs",
     true,
     set_jobs,
     "=N",
     {"with --flac: encoders at once, 1 to " + text_of(MAX_JOBS) + " (default: one per",
      "processor, two fewer from a pipe), on pieces of a track"},
     "must be 1 to " + text_of(MAX_JOBS)},
    {"--progress",
     false,
     set_progress,
     "",
     {"show progress on standard error, one line a second, also",
      "when it is not a terminal (on a terminal it is redrawn)"}},
    {"--no-progress", false, set_no_progress, "", {"show no progress, on a terminal either"}},
    {"--help", false, set_help, "", {"show this help"}},
    {"--version", false, set_version, "", {"show the version"}},
};

const option_spec* find_option(const std::string& name) {
  for (const auto& option : OPTIONS)
    if (name == option.name) return &option;
  return nullptr;
}

// Options and positional arguments apart; `error` set on the first fault.
struct split_words {
  std::vector<char*> positional;
  std::vector<std::pair<const option_spec*, std::string>> options;
  bool any_option = false;
  std::string error;
};

// Reads the option at argv[at]; may take argv[at + 1] as its value.
void read_option(int argc, char* const* argv, int& at, split_words& words) {
  const std::string word = argv[at];
  const std::size_t equals = word.find('=');
  const std::string name = word.substr(0, equals);
  const option_spec* option = find_option(name);
  if (option == nullptr) {
    words.error = "unknown option " + name + SEE_HELP;
    return;
  }
  std::string value;
  if (equals != std::string::npos) {
    value = word.substr(equals + 1);
    if (!option->takes_value) words.error = name + " takes no value" + SEE_HELP;
  } else if (option->takes_value) {
    if (at + 1 >= argc || std::strncmp(argv[at + 1], "--", 2) == 0)
      words.error = "missing value for " + name + SEE_HELP;
    else
      value = argv[++at];
  }
  for (const auto& [earlier, earlier_value] : words.options)
    if (earlier == option && earlier_value != value)
      words.error = name + " given twice with different values" + SEE_HELP;
  words.options.emplace_back(option, value);
}

split_words sort_words(int argc, char* const* argv) {
  split_words words;
  bool options_ended = false;
  for (int at = 1; at < argc && words.error.empty(); ++at) {
    if (options_ended || std::strncmp(argv[at], "--", 2) != 0) {
      words.positional.push_back(argv[at]);
      continue;
    }
    words.any_option = true;
    if (std::strcmp(argv[at], "--") == 0)
      options_ended = true;
    else
      read_option(argc, argv, at, words);
  }
  return words;
}

std::string read_positional(const split_words& words, run_settings& settings) {
  // With the input from the sheet, OUTFILE comes first.
  const std::size_t outfile = settings.input_from_sheet ? 0 : 1;
  if (!settings.input_from_sheet) settings.input_path = words.positional[0];
  settings.base = words.positional[outfile];
  const int extra = static_cast<int>(words.positional.size() - outfile - 1);
  const mode_and_count typed = read_settings(words.positional.data() + outfile + 1, extra);
  settings.wav_mode = typed.wav_mode;
  if (settings.flac && settings.wav_mode)
    return std::string("--flac can't go with WAV") + SEE_HELP;
  if (typed.silence_frames < 0 || typed.silence_frames > MAX_SILENCE_FRAMES)
    return "frame count must be 0 to " + text_of(MAX_SILENCE_FRAMES) + ": " + typed.count_argument +
           "\n";
  settings.silence_frames = static_cast<int>(typed.silence_frames);
  if (settings.templated) {
    // A template's `/` makes folders under the output folder.
    const std::string fault = check_template(settings.base);
    if (!fault.empty()) return "bad template " + settings.base + ": " + fault + SEE_HELP;
    return "";
  }
  if (!settings.folder.empty() && settings.base.find('/') != std::string::npos)
    return "OUTFILE can't hold a folder with --dir: " + settings.base + "\n";
  return "";
}

// Whether `word` reads as the WAV marker or as the count of added
// frames: the words read_settings takes for them on purpose.
bool marker_or_count(const char* word) {
  if (word[0] == 'W' || word[0] == 'w') return true;
  const std::size_t digits = std::strspn(word, "0123456789");
  return digits > 0 && word[digits] == '\0';
}

// --from-cue: whether the input is on the command line or comes from the
// sheet. The sheet gives it when OUTFILE stands alone, or when the first
// argument names no existing file and every one after it is the WAV
// marker or a count; a first argument that is itself a marker or a count
// could be either (alone, it may be the marker or count of a run whose
// OUTFILE was left out), and is refused. Looks only at whether the name
// exists.
std::string choose_sheet_reading(const std::vector<char*>& positional, run_settings& settings) {
  if (positional.empty()) return std::string("missing OUTFILE (--from-cue can name the input)") + SEE_HELP;
  if (positional.size() == 1 && std::strcmp(positional[0], "-") == 0)
    return std::string("missing OUTFILE after - (standard input)") + SEE_HELP;
  struct stat found;
  const bool names_input = std::strcmp(positional[0], "-") == 0 || lstat(positional[0], &found) == 0;
  if (positional.size() > 1 && names_input) return "";
  // An existing file alone reads as INFILE without OUTFILE: taking it for
  // OUTFILE would cut the sheet's audio into files named after it.
  if (names_input)
    return std::string(positional[0]) + " names a file: OUTFILE must follow it" + SEE_HELP;
  for (std::size_t i = 1; i < positional.size(); ++i)
    if (!marker_or_count(positional[i])) return "";
  if (marker_or_count(positional[0]))
    return "can't tell OUTFILE from INFILE: " + std::string(positional[0]) +
           " is no file, and reads as the WAV marker or a count\n";
  settings.input_from_sheet = true;
  return "";
}

// Options that mean something only beside another, and pairs that cannot
// go together; the first fault found, or empty.
std::string refuse_combinations(const run_settings& s) {
  const std::pair<bool, const char*> faults[] = {
      {s.checksums && !s.dry_run, "--checksums needs --list"},
      {s.json && !s.dry_run, "--json needs --list"},
      {s.null_ends && !s.print_done, "--null needs --print-done"},
      // Without --flac the files would come out raw, as if the option had
      // not been given.
      {s.flac_level_given && !s.flac, "--flac-level needs --flac"},
      {s.jobs != 0 && !s.flac, "--jobs needs --flac"},
      {s.flac_padding >= 0 && !s.flac, "--flac-padding needs --flac"},
      {!s.picture.empty() && !s.flac, "--picture needs --flac"},
      {s.portable_names && !s.templated, "--portable-names needs --template"},
      {s.progress && s.no_progress, "--progress can't go with --no-progress"},
      {s.print_done && s.dry_run, "--print-done can't go with --list"},
      {!s.files_cue.empty() && s.dry_run, "--files-cue can't go with --list"},
  };
  for (const auto& [fault, message] : faults)
    if (fault) return message + std::string(SEE_HELP);
  return "";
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

mode_and_count read_settings(char* const* extra, int count) {
  mode_and_count settings;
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

std::string read_command_line(int argc, char* const* argv, run_settings& settings) {
  settings = run_settings();
  const split_words words = sort_words(argc, argv);
  if (!words.error.empty()) return words.error;
  settings.any_option = words.any_option;
  for (const auto& [option, value] : words.options)
    if (!option->apply(settings, value)) {
      if (!option->allowed.empty())
        settings.refusal_detail = std::string(option->name) + " " + option->allowed;
      return "bad value for " + std::string(option->name) + ": " + value + SEE_HELP;
    }
  if (settings.action != run_settings::split) return "";
  const std::string combination = refuse_combinations(settings);
  if (!combination.empty()) return combination;
  settings.rules.big_endian = settings.order == run_settings::byte_order::big;
  if (settings.embedded_cue && !settings.from_cue.empty())
    return std::string("--embedded-cue can't go with --from-cue") + SEE_HELP;
  if (!settings.from_cue.empty() || settings.embedded_cue) {
    // The sheet says where the tracks start; silence decides nothing.
    const std::string sheet = settings.embedded_cue ? "--embedded-cue" : "--from-cue";
    if (settings.min_gap_given) return "--min-gap can't go with " + sheet + SEE_HELP;
    if (settings.threshold_given) return "--threshold can't go with " + sheet + SEE_HELP;
    if (!settings.gaps_given) settings.rules.gaps = gap_mode::append;
  }
  if (!settings.from_cue.empty()) {
    const std::string fault = choose_sheet_reading(words.positional, settings);
    if (!fault.empty()) return fault;
  }
  if (words.positional.size() < 2 && !settings.input_from_sheet) {
    if (!words.any_option) settings.action = run_settings::usage;
    return words.any_option ? std::string("missing INFILE or OUTFILE") + SEE_HELP : "";
  }
  return read_positional(words, settings);
}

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

namespace {

// The help's head: the usage lines and what the input may be.
void print_help_usage(const char* program) {
  std::printf(R"(
mutecut ver. msc-7.1

split file on digital silence (1/75th second)
written by the mutecut developers, 2026

usage: %s <infile> <outfile> [WAV] format output [#] add # frames of digital silence
       %s [OPTION]... INFILE OUTFILE [WAV] [#]
       %s --from-cue=CUE [OPTION]... OUTFILE [WAV] [#]

INFILE - reads standard input. Options may stand anywhere; -- ends them.
Values are given as --name=VALUE or --name VALUE.

INFILE is raw CD audio, a WAVE file (WAV and FLAC modes), or in any mode a
FLAC or WavPack image of CD audio, which is decoded and checked. APE, TTA,
Ogg, MP4/M4A and MP3 are refused; convert them first:
  ffmpeg -i IN -ar 44100 -ac 2 -f wav - | mutecut - ...

With --from-cue and OUTFILE alone, the input is the files the sheet's FILE
lines name (beside the sheet; a missing NAME.wav may be NAME.flac or
NAME.wv), several of them as one timeline. The first argument is INFILE
when it names a file; else, followed only by WAV and a count, OUTFILE.

)",
              program, program, program);
}

// One line or two for each option, every description in one column.
void print_help_options() {
  // Every description starts in one column, two blanks after the widest
  // option.
  int width = 0;
  for (const auto& option : OPTIONS)
    width = std::max(width, static_cast<int>(std::strlen(option.name) +
                                             std::strlen(option.value_word)));
  const auto put_line = [width](const std::string& left, const std::string& text) {
    std::string line = "  " + left;
    line.resize(static_cast<std::size_t>(width) + 4, ' ');
    std::puts((line + text).c_str());
  };
  for (const auto& option : OPTIONS) {
    put_line(std::string(option.name) + option.value_word, option.help[0]);
    if (!option.help[1].empty()) put_line("", option.help[1]);
  }
}

// Example command lines, by what they cut at.
void print_help_examples() {
  std::fputs(R"(
examples:
  at silence:
    mutecut album.raw trk WAV                 trk001.wav, trk002.wav, ...
    mutecut --min-gap=2s --threshold=2 live.raw part
                                              parts at 2 s of near-silence
    mutecut --gaps=append album.wav trk WAV   keep every sample
    mutecut --dir=out/disc1 album.raw trk WAV
                                              out/disc1/trk001.wav, ...
    mutecut --list --cue=album.cue album.raw t
                                              dry run and a cue sheet
  at a cue sheet's tracks:
    mutecut --from-cue=album.cue album.wav trk WAV
                                              the sheet's tracks as WAV files
    mutecut --from-cue=rip/album.cue trk WAV  the files the sheet names, such
                                              as one file per track
    mutecut --embedded-cue --flac album.flac trk
                                              at the sheet inside the image
    mutecut --from-cue=album.cue --flac album.wav trk
                                              FLAC files tagged from the sheet
    mutecut --byte-order=big --from-cue=a.cue image.bin trk
                                              a big-endian image
    mutecut --template --from-cue=album.cue --flac album.wav '%A/%a/%n - %t'
                                              named and filed by the sheet
  FLAC:
    mutecut --flac album.wav trk              trk001.flac, ..., on every core
    mutecut --flac --flac-level=8 --jobs=4 album.raw trk
                                              smallest files, four at a time
  in a pipeline:
    ripper | mutecut - trk WAV                from standard input
    mutecut --print-done --null --min-track=1 album.wav t WAV |
      xargs -0 -n 1 -P 4 flac -s              encode each file once it is whole
)",
             stdout);
}

// A dry run and the cue sheet it writes, as they come out.
void print_help_sample() {
  std::fputs(R"(
a dry run with a cue sheet, on three 2-second tones 10 frames apart:
  $ mutecut --list --cue=album.cue sample.raw trk WAV 2
  file	start	start_frame	frames	length	bytes
  trk001.wav	0:00:00	0	150	0:02:00	357548
  trk002.wav	0:02:10	160	150	0:02:00	357548
  trk003.wav	0:04:20	320	150	0:02:00	357548
  $ cat album.cue
  FILE "sample.raw" BINARY
    TRACK 01 AUDIO
      INDEX 01 00:00:00
    TRACK 02 AUDIO
      INDEX 00 00:02:00
      INDEX 01 00:02:10
  ...
)",
             stdout);
}

}  // namespace

void print_help(const char* program) {
  print_help_usage(program);
  print_help_options();
  print_help_examples();
  print_help_sample();
}

void print_version() { std::puts("mutecut " MUTECUT_VERSION); }
