// Fuzz target for cue sheets read as input, which come from outside: the
// bytes after the first are a sheet. The reader must refuse it with a line
// of the sheet (and name each line it passes over by one), or give tracks numbered 1, 2, 3, ... whose positions never
// go back. A sheet whose tracks fit a short input is then used for a whole
// run (the first byte picks the gap mode and how much audio comes before
// track 1), and the files must hold exactly the frames the sheet gives
// them: together every frame in append and prepend mode (but a data
// track's, which are left out), and each track's frames from its INDEX 01
// in drop mode.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/run.h"
#include "tests/fuzz/scratch.h"
#include "base/cd_audio.h"
#include "sheet/cue_input.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MOST_FRAMES = 600;

// A 44-byte PCM WAVE header of CD audio for `data` bytes.
std::string wave_header(std::size_t data) {
  auto u32 = [](std::size_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i) & 0xFF);
    return b;
  };
  return "RIFF" + u32(data + 36) + "WAVEfmt " + u32(16) + std::string("\x01\x00\x02\x00", 4) +
         u32(44100) + u32(44100 * 4) + std::string("\x04\x00\x10\x00", 4) + "data" + u32(data);
}

// A refusal, or a line passed over: "line N: ..." with N a line of the
// sheet. A UTF-16 sheet has fewer lines than its bytes hold line ends.
void check_line_message(const std::string& message, std::size_t lines) {
  if (message.rfind("line ", 0) != 0) std::abort();
  const std::size_t line = std::strtoul(message.c_str() + 5, nullptr, 10);
  if (line < 1 || line > lines || message.find(": ") == std::string::npos) std::abort();
}

void check_sheet(const std::string& text, const std::string& refusal, const cue_input& sheet) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const std::string& passed : sheet.passed_over) {
    check_line_message(passed, lines);
    for (char c : passed)
      if (static_cast<unsigned char>(c) < 0x20) std::abort();  // escaped for a terminal
  }
  if (!refusal.empty()) {
    check_line_message(refusal, lines);
    return;
  }
  if (sheet.tracks.empty()) std::abort();
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
    const cue_input_track& track = sheet.tracks[i];
    // Each track starts after the one before; a data track, which holds
    // no audio of the cut, may share its start with the track after it.
    const bool after_before =
        i == 0 || track.start > sheet.tracks[i - 1].start ||
        (track.start == sheet.tracks[i - 1].start && sheet.tracks[i - 1].data);
    if (track.number != static_cast<int>(i + 1) || track.pregap > track.start ||
        track.pregap < last || !after_before)
      std::abort();
    last = track.start;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_folder("mutecut-cue-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  cue_input sheet;
  const std::string refusal = read_cue_input(text, sheet);
  check_sheet(text, refusal, sheet);
  if (!refusal.empty() || sheet.tracks.back().start >= MOST_FRAMES) return 0;

  // Frames that show where they came from; the first `zeros` are silent,
  // so that track 1's pregap is a hidden track or not.
  const char* modes[] = {"append", "prepend", "drop"};
  const std::string mode = modes[data[0] % 3];
  const std::uint64_t frames = sheet.tracks.back().start + 1 + (data[0] >> 5);
  const std::uint64_t zeros = (data[0] >> 2) & 7;
  std::string input;
  for (std::uint64_t i = 0; i < frames; ++i)
    input += i < zeros ? std::string(FRAME_BYTES, '\0')
                       : std::string(FRAME_BYTES, static_cast<char>(1 + i % 250));
  fuzz::empty_scratch_folder();
  // A WAVE sheet's positions count from the data chunk of a WAVE file.
  fuzz::write_whole("in.raw", (sheet.wave ? wave_header(input.size()) : "") + input);
  fuzz::write_whole("in.cue", text);
  std::vector<std::string> words = {"mutecut", "--from-cue=in.cue", "--gaps=" + mode, "in.raw", "t"};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (split_run(static_cast<int>(words.size()), argv.data()) != 0) std::abort();

  // A data track's frames reach no file: from its pregap (from 0 for a
  // first track) to the pregap of the audio track after it.
  const std::vector<cue_input_track>& tracks = sheet.tracks;
  std::vector<bool> left_out(frames, false);
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (!tracks[k].data) continue;
    std::size_t next = k + 1;
    while (next < tracks.size() && tracks[next].data) ++next;
    const std::uint64_t end = next < tracks.size() ? tracks[next].pregap : frames;
    for (std::uint64_t i = k == 0 ? 0 : tracks[k].pregap; i < end && i < frames; ++i) left_out[i] = true;
  }
  std::string kept;
  for (std::uint64_t i = 0; i < frames; ++i)
    if (!left_out[i]) kept += input.substr(i * FRAME_BYTES, FRAME_BYTES);

  const std::uint64_t first = tracks.front().start;
  const bool hidden = !tracks.front().data && zeros < first;
  std::string joined;
  if (hidden) joined += fuzz::read_whole("t.000");
  else if (fs::exists("t.000")) std::abort();
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "t.%03d", tracks[k].number);
    if (tracks[k].data) {
      if (fs::exists(name)) std::abort();
      continue;
    }
    const std::string got = fuzz::read_whole(name);
    if (mode == "drop") {
      const std::uint64_t begin = tracks[k].start;
      const std::uint64_t end = k + 1 < tracks.size() ? tracks[k + 1].pregap : frames;
      if (got != input.substr(begin * FRAME_BYTES, (end - begin) * FRAME_BYTES))
        std::abort();
    }
    joined += got;
  }
  if (mode != "drop" && joined != kept) std::abort();
  return 0;
}
