#include "app/options.h"

#include <iterator>
#include <string>

#include "flac/flac_file.h"
#include "encode/wavpack_encoder.h"
#include "encode/opus_encoder.h"
#include "encode/mp3_encoder.h"
#include "sheet/cd_time.h"

namespace {

// A FLAC metadata block's length is 24 bits, and libFLAC writes a PADDING
// block of at most 4 bytes less.
constexpr long MAX_FLAC_PADDING_BYTES = (1L << 24) - 4;

// A whole number of at most 9 digits and nothing else; -1 otherwise.
long strict_number(const std::string& text) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return std::stol(text);
}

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
// The kind of output the option `name` chooses; a second kind's option is
// kept for its refusal.
bool choose_kind(run_settings& s, output_form kind, const char* name) {
  if (s.kind_option != nullptr && s.kind != kind && s.other_kind_option == nullptr)
    s.other_kind_option = name;
  if (s.kind_option == nullptr) {
    s.kind = kind;
    s.kind_option = name;
  }
  return true;
}
bool set_flac(run_settings& s, const std::string&) {
  return choose_kind(s, output_form::flac, "--flac");
}
bool set_wavpack(run_settings& s, const std::string&) {
  return choose_kind(s, output_form::wavpack, "--wavpack");
}
bool set_wavpack_level(run_settings& s, const std::string& value) {
  s.wavpack_level_given = true;
  s.encoder_setting = value;
  return is_wavpack_level(value);
}
bool set_opus(run_settings& s, const std::string& value) {
  const long kbps = strict_number(value);
  if (kbps < MIN_OPUS_KBPS || kbps > MAX_OPUS_KBPS) return false;
  s.encoder_setting = std::to_string(kbps);
  return choose_kind(s, output_form::opus, "--opus");
}
// --opus alone: the default rate.
const std::string IMPLIED_OPUS_KBPS = std::to_string(DEFAULT_OPUS_KBPS);

bool set_mp3(run_settings& s, const std::string& value) {
  mp3_preset preset;
  if (!read_mp3_preset(value, preset)) return false;
  s.encoder_setting = value;
  return choose_kind(s, output_form::mp3, "--mp3");
}
bool set_template(run_settings& s, const std::string&) { return s.templated = true; }
bool set_portable_names(run_settings& s, const std::string&) { return s.portable_names = true; }
bool set_checksums(run_settings& s, const std::string&) { return s.checksums = true; }
bool set_json(run_settings& s, const std::string&) { return s.json = true; }
bool set_replaygain(run_settings& s, const std::string&) { return s.replaygain = true; }
bool set_accuraterip(run_settings& s, const std::string& value) {
  s.accuraterip = value;
  return !value.empty();
}
bool set_check_log(run_settings& s, const std::string& value) {
  s.check_log = value;
  return !value.empty();
}
bool set_report(run_settings& s, const std::string& value) {
  s.report = value;
  return !value.empty();
}
bool set_progress(run_settings& s, const std::string&) { return s.progress = true; }
bool set_no_progress(run_settings& s, const std::string&) { return s.no_progress = true; }
bool set_deemphasis_dither(run_settings& s, const std::string&) {
  return s.deemphasis_dither = true;
}

bool set_deemphasis(run_settings& s, const std::string& value) {
  if (value.empty()) s.deemphasis = run_settings::deemphasis_kind::flagged;
  else if (value == "all") s.deemphasis = run_settings::deemphasis_kind::all;
  else return false;
  return true;
}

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

}  // namespace

const option_spec OPTIONS[] = {
    {"--min-gap",
     true,
     set_min_gap,
     "=N",
     {"a gap is N or more silent frames in a row (Ns: seconds);",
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
    {"--accuraterip",
     true,
     set_accuraterip,
     "=PATH",
     {"check each track against AccurateRip's dBAR file PATH, or",
      "the disc's file in folder PATH; status 3: not accurate"},
     "must name a file or a folder"},
    {"--check-log",
     true,
     set_check_log,
     "=LOG",
     {"compare each track's CRC-32 with the copy CRC in the EAC,",
      "XLD or whipper log LOG; status 3: one differs"},
     "must name a file"},
    {"--report",
     true,
     set_report,
     "=FILE",
     {"write to FILE, after the last file, the listing --list",
      "would print with the same options (with --json: JSON)"},
     "must name a file"},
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
      "and closed, one per line; nothing else on standard output"}},
    {"--null", false, set_null, "", {"with --print-done: end each path with a NUL byte"}},
    {"--atomic",
     false,
     set_atomic,
     "",
     {"write each file under a temporary name, renamed once it",
      "is complete; a failed or interrupted run removes it"}},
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
    {"--wavpack",
     false,
     set_wavpack,
     "",
     {"write WavPack files, base001.wv, ..., lossless with their",
      "MD5, checked by decoding each again, and APEv2 tags"}},
    {"--opus",
     false,
     set_opus,
     "[=KBPS]",
     {"write Ogg Opus files, base001.opus, ..., at KBPS kb/s VBR",
      "(" + text_of(MIN_OPUS_KBPS) + " to " + text_of(MAX_OPUS_KBPS) + ", default " +
          text_of(DEFAULT_OPUS_KBPS) + "), tagged as FLAC files are"},
     "must be " + text_of(MIN_OPUS_KBPS) + " to " + text_of(MAX_OPUS_KBPS) + " kb/s",
     IMPLIED_OPUS_KBPS.c_str()},
    {"--mp3",
     true,
     set_mp3,
     "[=PRESET]",
     {"write gapless MP3 files with ID3v2.4 tags; PRESET is V0",
      "to V9 (VBR, default " + std::string(DEFAULT_MP3_PRESET) + ") or a CBR rate, 64 to 320 kb/s"},
     "must be V0 to V9, or 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320",
     DEFAULT_MP3_PRESET},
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
    {"--wavpack-level",
     true,
     set_wavpack_level,
     "=L",
     {"with --wavpack: L is fast, normal (default), high or",
      "very-high, as the wavpack command's -f, (none), -h, -hh"},
     "must be fast, normal, high or very-high"},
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
     {"with --flac, --wavpack, --opus, --mp3: the JPEG or PNG",
      "image FILE as each file's front cover; auto: cover.jpg..."},
     "must name a file"},
    {"--jobs",
     true,
     set_jobs,
     "=N",
     {"with --flac, --wavpack, --opus, --mp3: encoders at once,",
      "1 to " + text_of(MAX_JOBS) + " (default: one per processor, fewer from a pipe)"},
     "must be 1 to " + text_of(MAX_JOBS)},
    {"--replaygain",
     false,
     set_replaygain,
     "",
     {"with --flac: ReplayGain 2.0 tags of each file and the",
      "album (sample peak); with --list: the figures listed"}},
    {"--deemphasis",
     false,
     set_deemphasis,
     "[=all]",
     {"de-emphasise the tracks the sheet flags FLAGS PRE (=all:",
      "every track); checksums are of the audio as stored"},
     "must be all (or given alone)",
     ""},
    {"--deemphasis-dither",
     false,
     set_deemphasis_dither,
     "",
     {"with --deemphasis: TPDF dither before the rounding"}},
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

option_list all_options() { return {std::begin(OPTIONS), std::end(OPTIONS)}; }

const option_spec* find_option(const std::string& name) {
  for (const auto& option : OPTIONS)
    if (name == option.name) return &option;
  return nullptr;
}
