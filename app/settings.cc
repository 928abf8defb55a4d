#include "app/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/options.h"
#include "output/template_name.h"

namespace {

// Past this a number is far out of any count's range; holding it here keeps
// the arithmetic defined however many digits are typed.
constexpr long long DECIMAL_BOUND = 1000000000000LL;

// Ends the message it is appended to, newline included. Refusals without this hint add their own
// "\n", so a caller can print any of them as it is.
const char* const SEE_HELP = " (see mutecut --help)\n";

// A number in the refusals' texts.
std::string text_of(long number) { return std::to_string(number); }

// Options and positional arguments apart; `error` set on the first fault.
struct split_words {
  // Pointers into argv, not copies, so argv must outlive this. read_settings takes the words in
  // the same form.
  std::vector<char*> positional;
  // In the order typed, which is also the order in which read_command_line applies them.
  std::vector<std::pair<const option_spec*, std::string>> options;
  // Also true for a bare "--". It decides whether too few arguments bring the usage text or an
  // error.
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
    if (!option->takes_value && option->implied_value == nullptr)
      words.error = name + " takes no value" + SEE_HELP;
    // Alone, such an option has its implied value; an empty one after
    // "=" would read as the option alone.
    if (option->implied_value != nullptr && *option->implied_value == '\0' && value.empty())
      words.error = "bad value for " + name + ": " + SEE_HELP;
  } else if (option->implied_value != nullptr) {
    value = option->implied_value;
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

// Walks the words once, from argv[1], and stops at the first error. read_option gets `at` by
// reference and moves it past a value it takes, so that value is not seen again as a positional
// argument.
split_words sort_words(int argc, char* const* argv) {
  split_words words;
  bool options_ended = false;
  for (int at = 1; at < argc && words.error.empty(); ++at) {
    // A lone "-" lacks the second dash and so is positional, which lets it stand for standard
    // input. After "--" every word is positional, even one that looks like an option.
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
  if (typed.wav_mode && settings.kind_option != nullptr)
    return std::string(settings.kind_option) + " can't go with WAV" + SEE_HELP;
  if (typed.wav_mode) settings.kind = output_form::wav;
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
  // One letter is enough, as in read_settings, so "wave2" counts as the marker too. The count is
  // stricter than parse_decimal: "12" is one, but "12a", "-5" and the empty word are not, although
  // parse_decimal would give a number for each.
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
  const bool flac = s.kind == output_form::flac;
  const bool encoded = kind_of(s.kind).encoded_by_jobs;
  // Two kinds of output at once: the one given second named first.
  if (s.other_kind_option != nullptr)
    return std::string(s.other_kind_option) + " can't go with " + s.kind_option + SEE_HELP;
  // An option of one kind's with another kind's option names that
  // option; without any, the kind it needs.
  const auto needs = [&s](output_form form, const char* kind) {
    return s.kind_option == nullptr || s.kind == form
               ? std::string(" needs ") + kind
               : std::string(" can't go with ") + s.kind_option;
  };
  const std::string flac_needed = needs(output_form::flac, "--flac");
  const bool tagged = kind_of(s.kind).files_word != nullptr;
  const std::pair<bool, std::string> faults[] = {
      {s.checksums && !s.dry_run && s.report.empty(), "--checksums needs --list"},
      {s.json && !s.dry_run && s.report.empty(), "--json needs --list"},
      {!s.report.empty() && s.dry_run, "--report can't go with --list"},
      {s.null_ends && !s.print_done, "--null needs --print-done"},
      // Without --flac the files would come out raw, as if the option had
      // not been given.
      {s.flac_level_given && !flac, "--flac-level" + flac_needed},
      {s.wavpack_level_given && s.kind != output_form::wavpack,
       "--wavpack-level" + needs(output_form::wavpack, "--wavpack")},
      // The kinds encoded by jobs take these too.
      {s.jobs != 0 && !encoded, "--jobs needs --flac"},
      {s.flac_padding >= 0 && !flac, "--flac-padding" + flac_needed},
      {!s.picture.empty() && !tagged, "--picture needs --flac"},
      // Raw and WAV files carry no tags: the figures would go nowhere.
      {s.replaygain && kind_of(s.kind).rewrite_tags == nullptr && !s.dry_run,
       "--replaygain needs an output that carries tags (--flac, --wavpack, --opus or --mp3), or --list"},
      {s.replaygain && s.flac_padding >= 0 && s.flac_padding < MIN_REPLAYGAIN_PADDING,
       "--replaygain needs --flac-padding of at least 512, for its tags"},
      // The analyses take the audio as stored, and a de-emphasised file's
      // loudness is not that audio's: its figures would be wrong.
      {s.replaygain && s.deemphasis != run_settings::deemphasis_kind::off,
       "--replaygain can't go with --deemphasis"},
      {s.portable_names && !s.templated, "--portable-names needs --template"},
      {s.deemphasis_dither && s.deemphasis == run_settings::deemphasis_kind::off,
       "--deemphasis-dither needs --deemphasis"},
      // A silence run has no sheet to say which tracks are pre-emphasised.
      {s.deemphasis == run_settings::deemphasis_kind::flagged && s.from_cue.empty() &&
           !s.embedded_cue,
       "--deemphasis needs --from-cue or --embedded-cue, or =all"},
      {s.progress && s.no_progress, "--progress can't go with --no-progress"},
      {s.print_done && s.dry_run, "--print-done can't go with --list"},
      {!s.files_cue.empty() && s.dry_run, "--files-cue can't go with --list"},
  };
  for (const auto& [fault, message] : faults)
    if (fault) return message + SEE_HELP;
  return "";
}

}  // namespace

// A lenient reader, unlike strict_number: it skips leading blanks, takes one sign and stops at the
// first other character. "12abc" gives 12, "-5" gives -5, and "WAV" gives 0, which read_settings
// relies on to pass over the marker.
long long parse_decimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  // The postfix increment steps past the sign while the comparison still sees it.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  // Digits past the bound are read but not added. The largest value that can still grow is
  // 999999999999, which becomes at most 9999999999999, so neither the product nor the later
  // negation can overflow.
  for (; *text >= '0' && *text <= '9'; ++text)
    if (value < DECIMAL_BOUND) value = value * 10 + (*text - '0');
  return negative ? -value : value;
}

// Reads the marker and the count from the same words, in either order: "WAV 2" and "2 WAV" give
// the same mode and count. Words that are neither raise no error here, and words after the second
// are ignored.
mode_and_count read_settings(char* const* extra, int count) {
  mode_and_count settings;
  if (count > 2) count = 2;
  for (int i = 0; i < count; ++i) {
    char first = extra[i][0];
    if (first == 'W' || first == 'w') settings.wav_mode = true;
  }
  // Goes on while the count is 0, so "WAV", which reads as 0, gives way to the word after it. The
  // first nonzero number wins: "2 5" gives 2. count_argument follows along, so that
  // read_positional can quote the word the number came from.
  for (int i = 0; i < count && settings.silence_frames == 0; ++i) {
    settings.silence_frames = parse_decimal(extra[i]);
    settings.count_argument = extra[i];
  }
  return settings;
}

// The order of the steps decides which fault is reported. The whole line is sorted before any
// value is applied, so "--jobs=0 --bogus" complains of --bogus. On a refusal the settings may be
// only partly filled.
std::string read_command_line(int argc, char* const* argv, run_settings& settings) {
  settings = run_settings();
  const split_words words = sort_words(argc, argv);
  if (!words.error.empty()) return words.error;
  settings.any_option = words.any_option;
  // Values are applied, and so checked, before the action is looked at: a bad value is refused
  // even when --help is on the line.
  for (const auto& [option, value] : words.options)
    if (!option->apply(settings, value)) {
      // The range goes into the settings, apart from the returned message, for the caller to add
      // after it.
      if (!option->allowed.empty())
        settings.refusal_detail = std::string(option->name) + " " + option->allowed;
      return "bad value for " + std::string(option->name) + ": " + value + SEE_HELP;
    }
  // Help and version need no files, so they leave before the checks on combinations and positional
  // arguments.
  if (settings.action != run_settings::split) return "";
  const std::string combination = refuse_combinations(settings);
  if (!combination.empty()) return combination;
  settings.rules.big_endian = settings.order == run_settings::byte_order::big;
  if (settings.embedded_cue && !settings.from_cue.empty())
    return std::string("--embedded-cue can't go with --from-cue") + SEE_HELP;
  // Both sheet options follow the same rules from here, and `sheet` holds the one typed for the
  // messages. The *_given flags are needed because a typed default can't be told from an untouched
  // one by its value.
  if (!settings.from_cue.empty() || settings.embedded_cue) {
    // The sheet says where the tracks start; silence decides nothing.
    const std::string sheet = settings.embedded_cue ? "--embedded-cue" : "--from-cue";
    if (settings.min_gap_given) return "--min-gap can't go with " + sheet + SEE_HELP;
    if (settings.threshold_given) return "--threshold can't go with " + sheet + SEE_HELP;
    if (!settings.gaps_given) settings.rules.gaps = gap_mode::append;
  }
  // Not done for --embedded-cue: there the sheet lies inside the input, so INFILE must be on the
  // command line.
  if (!settings.from_cue.empty()) {
    const std::string fault = choose_sheet_reading(words.positional, settings);
    if (!fault.empty()) return fault;
  }
  // With fewer than two words and no option the usage text is chosen, and the empty result marks
  // that as no error. Once an option was typed, the same shortage is an error. A single OUTFILE
  // passes when the sheet gives the input.
  if (words.positional.size() < 2 && !settings.input_from_sheet) {
    if (!words.any_option) settings.action = run_settings::usage;
    return words.any_option ? std::string("missing INFILE or OUTFILE") + SEE_HELP : "";
  }
  return read_positional(words, settings);
}
