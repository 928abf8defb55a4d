// Fuzz target for --template: a fuzzed template and a fuzzed sheet, whose
// values are written in UTF-8, UTF-16 (either byte order, the fuzzed bytes
// as code units, lone surrogates and all) or Windows-1252. The first byte
// picks the sheet's encoding, the mode and a dry run; the rest is the
// template, then the sheet's values, each after a NUL byte. Each run is
// this program started afresh in a child (see image_fuzz.cc), as a refused
// template ends a run by design, and makes its folders for real under
// out/ in the scratch folder. The run must end with status 0 or 255, and
// leave nothing but out/ beside its inputs: under out/ only folders and
// files, no link, no "." or ".." and every name valid UTF-8 when the
// template's own text is (a field's value never makes it otherwise), no
// temporary file left, nothing made by a dry run; a complete run names
// each file it made, and a raw run's files hold every byte of the input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/run.h"
#include "base/cd_audio.h"
#include "tests/fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr int MOST_TRACKS = 6;
constexpr std::size_t TRACK_FRAMES = 3;

enum class encoding { utf8, utf16le, utf16be, cp1252 };

// Whether `text` is well-formed UTF-8: no overlong form, no surrogate,
// nothing past U+10FFFF. Written here, apart from the tool's own test.
bool well_formed_utf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                         : lead >= 0xE0 && lead <= 0xEF            ? 3
                         : lead >= 0xF0 && lead <= 0xF4            ? 4
                                                                   : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The sheet's text before encoding: an ASCII skeleton with the fuzzed
// values quoted in it, each value's bytes kept apart so that UTF-16 can
// take them as code units.
struct sheet_text {
  std::vector<std::pair<bool, std::string>> pieces;  // (a value, its bytes)
  void skeleton(const std::string& ascii) { pieces.emplace_back(false, ascii); }
  void value(const std::string& bytes) { pieces.emplace_back(true, bytes); }
};

std::string encoded(const sheet_text& text, encoding form) {
  std::string out;
  if (form == encoding::utf16le) out = "\xFF\xFE";
  if (form == encoding::utf16be) out = "\xFE\xFF";
  const auto unit = [&](unsigned value) {
    const char low = static_cast<char>(value & 0xFF), high = static_cast<char>(value >> 8);
    if (form == encoding::utf16le) out += {low, high};
    else out += {high, low};
  };
  for (const auto& [is_value, bytes] : text.pieces) {
    if (form == encoding::utf8 || form == encoding::cp1252) {
      out += bytes;
    } else if (!is_value) {
      for (char c : bytes) unit(static_cast<unsigned char>(c));
    } else {
      // A byte below 0xF0 is the code unit of its value (ASCII and
      // Latin-1); 0xF0 and up takes the two bytes after it as any other
      // unit, a lone surrogate among them.
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0xF0 || i + 2 >= bytes.size()) {
          unit(byte);
          continue;
        }
        unit(static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]));
        i += 2;
      }
    }
  }
  // A byte that is no UTF-8 makes the reader take the sheet as
  // Windows-1252 (0xE9 is "é" there).
  if (form == encoding::cp1252) out += "REM COMMENT \"caf\xE9\"\n";
  return out;
}

// The sheet: disc fields, then tracks of TRACK_FRAMES frames each, with
// the values in order as long as they last.
std::string make_sheet(const std::vector<std::string>& values, encoding form, int& tracks) {
  std::size_t next = 0;
  sheet_text text;
  const auto field = [&](const char* line_start) {
    if (next >= values.size()) return;
    text.skeleton(std::string(line_start) + "\"");
    text.value(values[next++]);
    text.skeleton("\"\n");
  };
  field("PERFORMER ");
  field("TITLE ");
  field("REM DATE ");
  field("REM GENRE ");
  field("REM DISCNUMBER ");
  text.skeleton("FILE \"in.raw\" BINARY\n");
  tracks = 0;
  do {
    ++tracks;
    char line[80];
    std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 00:00:%02zu\n", tracks,
                  (tracks - 1) * TRACK_FRAMES);
    text.skeleton(line);
    field("    TITLE ");
    field("    PERFORMER ");
  } while (next < values.size() && tracks < MOST_TRACKS);
  return encoded(text, form);
}

// Set in the environment of a child that is to run the tool.
constexpr char RUN_IN_CHILD[] = "MUTECUT_TEMPLATE_FUZZ_RUN=1";

// Whether `name` has the form of a run's temporary file, ".NAME.XXXXXX".
bool temporary_name(const std::string& name) {
  return name.size() > 9 && name[0] == '.' && name[name.size() - 7] == '.';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const char* child = std::getenv("MUTECUT_TEMPLATE_FUZZ_RUN");
  if (child != nullptr && std::string(child) == "1") {
    // The name lines, buffered into a file, go out before the exit.
    const int status = split_run(*argc, *argv);
    std::fflush(stdout);
    _exit(status);
  }
  fuzz::enter_scratch_folder("mutecut-template-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const encoding form = static_cast<encoding>(data[0] & 3);
  const int mode = (data[0] >> 2) & 3;  // raw, WAV, FLAC, FLAC
  const bool dry = (data[0] & 16) != 0;
  std::vector<std::string> parts(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  const std::string pattern = parts[0];
  // An empty argument or a NUL in one cannot be given on a command line.
  if (pattern.empty()) return 0;
  int tracks = 0;
  const std::string sheet =
      make_sheet(std::vector<std::string>(parts.begin() + 1, parts.end()), form, tracks);
  std::string input;
  for (int track = 0; track < tracks; ++track)
    for (std::size_t frame = 0; frame < TRACK_FRAMES; ++frame)
      input += std::string(FRAME_BYTES, static_cast<char>(1 + track * 16 + frame));

  fuzz::empty_scratch_folder();
  fuzz::write_whole("in.raw", input);
  fuzz::write_whole("in.cue", sheet);
  std::vector<std::string> words = {"mutecut", "--template", "--from-cue=in.cue", "--dir=out"};
  if (dry) words.push_back("--list");
  if (mode >= 2) {
    words.push_back("--flac");
    words.push_back("--jobs=2");
  }
  words.push_back("in.raw");
  words.push_back(pattern);
  if (mode == 1) words.push_back("WAV");
  const int status = fuzz::run_in_child(words, RUN_IN_CHILD, "names");
  if (status != 0 && status != 255) std::abort();

  // Nothing beside the inputs but out/; nothing at all from a dry run.
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name != "in.raw" && name != "in.cue" && name != "names" && name != "out") std::abort();
  }
  if (dry && fs::exists("out")) std::abort();
  if (!fs::exists("out")) return 0;
  if (!fs::is_directory(fs::symlink_status("out"))) std::abort();
  const bool names_checked = well_formed_utf8(pattern);
  std::set<std::string> made;
  std::uintmax_t bytes = 0;
  for (auto each = fs::recursive_directory_iterator("out"); each != fs::end(each); ++each) {
    const fs::file_status kind = each->symlink_status();
    if (!fs::is_directory(kind) && !fs::is_regular_file(kind)) std::abort();
    const std::string name = each->path().filename().string();
    if (name == "." || name == ".." || name.size() > 255) std::abort();
    if (names_checked && !well_formed_utf8(name)) std::abort();
    if (pattern.find('.') == std::string::npos && temporary_name(name)) std::abort();
    if (fs::is_regular_file(kind)) {
      made.insert(each->path().string());
      bytes += fs::file_size(each->path());
    }
  }
  if (status != 0) return 0;
  // A complete run named every file it made, and made every file it named.
  if (pattern.find('\n') == std::string::npos) {
    std::set<std::string> named;
    const std::string lines = fuzz::read_whole("names");
    for (std::size_t at = 0, end; at < lines.size(); at = end + 1) {
      end = lines.find('\n', at);
      if (end == std::string::npos || end == at || lines[end - 1] != ':') std::abort();
      named.insert(lines.substr(at, end - 1 - at));
    }
    if (named != made) std::abort();
  }
  if (mode == 0 && bytes != input.size()) std::abort();
  return 0;
}
