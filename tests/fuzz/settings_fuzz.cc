// Fuzz target for the command line: the bytes are split at NUL characters
// into arguments, which are read as a whole command line. What comes out
// must hold the properties of the rules rather than a second copy of them:
// every value within its range or the line refused with a message; the
// same settings whatever the order of the options; and, without options,
// WAV mode and the count as the unit table states them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings.h"

namespace {

std::string read_line(std::vector<std::string> words, run_settings& settings) {
  std::vector<char*> argv = {const_cast<char*>("mutecut")};
  for (auto& word : words) argv.push_back(word.data());
  return read_command_line(static_cast<int>(argv.size()), argv.data(), settings);
}

bool same(const run_settings& a, const run_settings& b) {
  return a.action == b.action && a.input_path == b.input_path && a.base == b.base &&
         a.kind == b.kind && a.silence_frames == b.silence_frames &&
         a.folder == b.folder && a.dry_run == b.dry_run && a.cue_path == b.cue_path &&
         a.rules.min_gap == b.rules.min_gap && a.rules.threshold == b.rules.threshold &&
         a.rules.gaps == b.rules.gaps;
}

bool is_option(const std::string& word) { return word.rfind("--", 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size && words.size() <= 8; ++i) {
    if (data[i] == 0) words.emplace_back();
    else words.back() += static_cast<char>(data[i]);
  }
  run_settings settings;
  const std::string refusal = read_line(words, settings);
  if (!refusal.empty()) {
    // A line of its own, whatever was typed in it.
    if (refusal.back() != '\n') std::abort();
    return 0;
  }
  if (settings.silence_frames < 0 || settings.silence_frames > MAX_SILENCE_FRAMES ||
      settings.rules.min_gap < 1 || settings.rules.min_gap > MAX_MIN_GAP_FRAMES ||
      settings.rules.threshold < 0 || settings.rules.threshold > MAX_THRESHOLD)
    std::abort();

  bool any_option = false, options_ended = false;
  std::vector<std::string> options, positional;
  for (const auto& word : words) {
    if (!options_ended && is_option(word)) {
      any_option = true;
      options_ended = word == "--";
      if (!options_ended) options.push_back(word);
    } else {
      positional.push_back(word);
    }
  }
  // Options whose value is in the word itself may stand anywhere.
  bool values_inline = true;
  for (const auto& word : options)
    values_inline = values_inline && (word.find('=') != std::string::npos ||
                                      word == "--list" || word == "--help" || word == "--version");
  if (values_inline && !options_ended) {
    std::vector<std::string> moved = positional;
    moved.insert(moved.end(), options.begin(), options.end());
    run_settings again;
    if (!read_line(moved, again).empty() || !same(settings, again)) std::abort();
  }
  if (!any_option && positional.size() >= 2) {
    // The unit table's statement: a word starting with W or w sets WAV mode;
    // the count is the first of arguments 3 and 4 that reads as non-zero.
    bool wav = false;
    long long count = 0;
    for (std::size_t i = 2; i < positional.size() && i < 4; ++i) {
      wav = wav || positional[i][0] == 'W' || positional[i][0] == 'w';
      if (count == 0) count = parse_decimal(positional[i].c_str());
    }
    if ((settings.kind == output_form::wav) != wav || settings.silence_frames != count) std::abort();
  }
  return 0;
}
