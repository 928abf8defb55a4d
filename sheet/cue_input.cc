#include "sheet/cue_input.h"

#include <cstdio>

#include "sheet/utf16_text.h"
#include "sheet/utf8.h"

namespace {

// The code points of Windows-1252's bytes 0x80 to 0x9F; the five it leaves
// undefined keep their own value.
const unsigned short CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string upper(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

// One line taken apart word by word; a quoted word may hold blanks.
class line_reader {
 public:
  explicit line_reader(const std::string& text) : text_(text) {}

  // The next word, quoted or bare; false at the end of the line.
  bool word(std::string& out) {
    skip_blanks();
    if (at_ >= text_.size()) return false;
    out.clear();
    if (text_[at_] == '"') {
      const std::size_t close = text_.find('"', at_ + 1);
      const std::size_t end = close == std::string::npos ? text_.size() : close;
      out = text_.substr(at_ + 1, end - at_ - 1);
      at_ = close == std::string::npos ? end : end + 1;
      return true;
    }
    const std::size_t end = text_.find_first_of(" \t", at_);
    out = text_.substr(at_, end == std::string::npos ? std::string::npos : end - at_);
    at_ = end == std::string::npos ? text_.size() : end;
    return true;
  }

  // The rest of the line as one value: the bare text, or a quoted value,
  // which runs to the last quote on the line, so that a title may hold
  // quotes of its own.
  std::string value() {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == '"') {
      const std::size_t close = text_.rfind('"');
      const std::size_t end = close > at_ ? close : text_.size();
      const std::string quoted = text_.substr(at_ + 1, end - at_ - 1);
      at_ = text_.size();
      return quoted;
    }
    std::string rest = text_.substr(at_);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    at_ = text_.size();
    return rest;
  }

  // The words left, for a FILE line whose bare name may hold blanks.
  std::vector<std::string> words() {
    std::vector<std::string> all;
    for (std::string w; word(w);) all.push_back(w);
    return all;
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  const std::string& text_;
  std::size_t at_ = 0;
};

// MM:SS:FF (each of one to six digits); false when it is not one.
bool read_position(const std::string& text, std::uint64_t& frames, bool& in_range) {
  unsigned long fields[3] = {0, 0, 0};
  std::size_t field = 0, digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9' && digits < 6) {
      fields[field] = fields[field] * 10 + static_cast<unsigned long>(c - '0');
      ++digits;
    } else if (c == ':' && digits > 0 && field < 2) {
      ++field;
      digits = 0;
    } else {
      return false;
    }
  }
  if (field != 2 || digits == 0) return false;
  in_range = fields[1] < 60 && fields[2] < FRAMES_PER_SECOND;
  frames = (fields[0] * 60 + fields[1]) * FRAMES_PER_SECOND + fields[2];
  return true;
}

std::string at_line(std::size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// Sheet text quoted in a message: at most 80 characters of it.
std::string shown(const std::string& text) {
  constexpr std::size_t MOST = 80;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (utf8_continuation(static_cast<unsigned char>(text[i]))) continue;
    if (characters++ == MOST) return text.substr(0, i) + "...";
  }
  return text;
}

std::string not_understood(std::size_t line, const std::string& text) {
  return at_line(line, "not understood: " + shown(text));
}

// The data modes whose sectors are 2,352 bytes, as audio frames are: they
// keep the frame grid, so their frames can be left out. Any other sector
// size in the same file would shift every frame after it.
bool whole_frame_data(const std::string& mode) {
  return mode == "MODE1/2352" || mode == "MODE2/2352" || mode == "CDI/2352";
}

bool other_data(const std::string& mode) {
  return mode == "CDG" || mode.compare(0, 4, "MODE") == 0 || mode.compare(0, 4, "CDI/") == 0;
}

std::string two_digits(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

}  // namespace

std::string as_utf8(const std::string& text) {
  if (valid_utf8(text)) return text;
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    put_utf8(out, byte >= 0x80 && byte < 0xA0 ? CP1252_HIGH[byte - 0x80] : byte);
  }
  return out;
}

std::string escaped_text(const std::string& text) {
  std::string out;
  char code[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(code, sizeof code, "\\x%02x", byte);
      out += code;
    } else if (c1_control_at(text, i)) {
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += code;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

namespace {

// What reading a sheet keeps from one line to the next.
struct sheet_reading {
  cue_input& sheet;
  bool several_files = false;
  bool have_file = false, have_index00 = false, have_index01 = false;
  std::uint64_t last_position = 0;  // the last INDEX's, in its file
  bool any_position = false;        // an INDEX since the last FILE line
};

// One line of the sheet, its keyword read.
struct sheet_line {
  std::size_t number;
  const std::string& text;
  line_reader& words;
  cue_input_track* track;  // the last TRACK so far, or null before the first
};

// Reads one line: gives an empty string, or what is wrong with it.
using line_handler = std::string (*)(sheet_reading&, sheet_line&);

std::string read_rem(sheet_reading& reading, sheet_line& line) {
  std::string field;
  if (line.words.word(field)) {
    field = upper(field);
    cue_input& sheet = reading.sheet;
    cue_remarks& remarks = line.track != nullptr ? line.track->remarks : sheet.remarks;
    if (field == "DATE") sheet.date = line.words.value();
    else if (field == "GENRE") sheet.genre = line.words.value();
    else remarks.emplace_back(field, line.words.value());
  }
  return "";
}

std::string read_file(sheet_reading& reading, sheet_line& line) {
  if (reading.have_file && !reading.several_files)
    return at_line(line.number, "a second FILE line");
  const std::vector<std::string> rest = line.words.words();
  if (rest.size() < 2) return at_line(line.number, "a FILE line needs a name and a type");
  const std::string type = upper(rest.back());
  cue_input_file file;
  file.type = type;
  file.raw = type == "BINARY" || type == "MOTOROLA";
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) file.name += (i > 0 ? " " : "") + rest[i];
  file.line = line.number;
  file.big_endian = type == "MOTOROLA";
  file.wave = type == "WAVE";
  if (!reading.have_file) {
    reading.sheet.big_endian = file.big_endian;
    reading.sheet.wave = file.wave;
  }
  reading.sheet.files.push_back(file);
  // Each file's positions count from its own start.
  reading.any_position = false;
  reading.have_file = true;
  return "";
}

std::string no_index01(const cue_input_track& track) {
  return at_line(track.track_line, "track " + two_digits(track.number) + " has no INDEX 01");
}

std::string read_track(sheet_reading& reading, sheet_line& line) {
  if (!reading.have_file) return at_line(line.number, "TRACK before the FILE line");
  if (line.track != nullptr && !reading.have_index01) return no_index01(*line.track);
  std::string number_text, type;
  if (!line.words.word(number_text) || !line.words.word(type) || number_text.empty() ||
      number_text.find_first_not_of("0123456789") != std::string::npos ||
      number_text.size() > 2)
    return not_understood(line.number, line.text);
  const int number = std::stoi(number_text);
  const int wanted = static_cast<int>(reading.sheet.tracks.size()) + 1;
  if (number != wanted)
    return at_line(line.number, "track " + two_digits(number) + " where track " +
                                    two_digits(wanted) + " should come");
  const std::string mode = upper(type);
  if (mode != "AUDIO" && !whole_frame_data(mode))
    return at_line(line.number, "track " + two_digits(number) + " is " + shown(type) +
                                    (other_data(mode) ? ", whose sectors are not 2,352 bytes"
                                                      : ", not AUDIO"));
  cue_input_track added;
  added.data = mode != "AUDIO";
  if (added.data) added.data_mode = mode;
  added.number = number;
  added.track_line = line.number;
  reading.sheet.tracks.push_back(added);
  reading.have_index00 = reading.have_index01 = false;
  return "";
}

std::string time_out_of_range(std::size_t line, const std::string& time) {
  return at_line(line, "time " + time + " has 60 seconds or more, or 75 frames or more");
}

// Sets the track's positions from INDEX `index` at `position`.
void take_index(sheet_reading& reading, cue_input_track& track, int index,
                std::uint64_t position, std::size_t line) {
  const std::size_t file = reading.sheet.files.size() - 1;
  if (index == 0) {
    track.pregap = position;
    track.pregap_line = line;
    track.pregap_file = file;
    reading.have_index00 = true;
  }
  if (index == 1) {
    if (!reading.have_index00) {
      track.pregap = position;
      track.pregap_file = file;
    }
    track.file = file;
    track.start = position;
    track.start_line = line;
    reading.have_index01 = true;
  }
  reading.last_position = position;
  reading.any_position = true;
}

std::string read_index(sheet_reading& reading, sheet_line& line) {
  std::string number_text, position_text;
  std::uint64_t position = 0;
  bool in_range = true;
  if (line.track == nullptr || !line.words.word(number_text) ||
      !line.words.word(position_text) || number_text.size() != 2 ||
      number_text.find_first_not_of("0123456789") != std::string::npos ||
      !read_position(position_text, position, in_range))
    return not_understood(line.number, line.text);
  if (!in_range) return time_out_of_range(line.number, position_text);
  const int index = std::stoi(number_text);
  const std::vector<cue_input_track>& tracks = reading.sheet.tracks;
  const bool goes_back = reading.any_position && position < reading.last_position;
  // An audio track must hold a frame before the next starts; a data track
  // may hold none (a sheet of the files made, whose frames it lies between).
  const bool same_start = index == 1 && tracks.size() > 1 &&
                          tracks[tracks.size() - 2].file == reading.sheet.files.size() - 1 &&
                          (position < tracks[tracks.size() - 2].start ||
                           (position == tracks[tracks.size() - 2].start &&
                            !tracks[tracks.size() - 2].data));
  if (goes_back || same_start)
    return at_line(line.number, "INDEX " + number_text + " " + position_text +
                                    " does not come after the position before it");
  if ((index == 0 && reading.have_index01) || (index > 1 && !reading.have_index01))
    return at_line(line.number, "INDEX " + number_text + " out of order");
  if (index == 1 && reading.have_index01)
    return at_line(line.number, "a second INDEX 01 in track " + two_digits(line.track->number));
  take_index(reading, *line.track, index, position, line.number);
  return "";
}

// TITLE, PERFORMER, SONGWRITER and CD-TEXT's COMPOSER, ARRANGER, MESSAGE
// and GENRE: the track's inside a track, else the disc's.
template <std::string cue_input_track::*track_field, std::string cue_input::*disc_field>
std::string read_text(sheet_reading& reading, sheet_line& line) {
  const std::string value = line.words.value();
  if (line.track != nullptr) line.track->*track_field = value;
  else reading.sheet.*disc_field = value;
  return "";
}

// An ISRC names a track: before the first one it is not understood.
std::string read_isrc(sheet_reading&, sheet_line& line) {
  if (line.track == nullptr) return not_understood(line.number, line.text);
  line.track->isrc = line.words.value();
  return "";
}

// CATALOG and CD-TEXT's UPC_EAN name the disc wherever they stand.
template <std::string cue_input::*disc_field>
std::string read_disc_text(sheet_reading& reading, sheet_line& line) {
  reading.sheet.*disc_field = line.words.value();
  return "";
}

// PREGAP and POSTGAP: silence that is not in the recording, so nothing to
// cut and nothing added; only the time is checked.
std::string read_gap_length(sheet_reading&, sheet_line& line) {
  std::string time;
  std::uint64_t ignored = 0;
  bool in_range = true;
  if (!line.words.word(time) || !read_position(time, ignored, in_range))
    return not_understood(line.number, line.text);
  if (!in_range) return time_out_of_range(line.number, time);
  return "";
}

// A track's FLAGS say whether it has pre-emphasis; the disc's change
// nothing.
std::string read_flags(sheet_reading&, sheet_line& line) {
  if (line.track != nullptr)
    for (std::string flag; line.words.word(flag);)
      line.track->pre_emphasis |= upper(flag) == "PRE";
  return "";
}

// Lines that change nothing of where the tracks lie, and say nothing a
// file is tagged with: CD-TEXT's disc identity and table of contents.
std::string ignore_line(sheet_reading&, sheet_line&) { return ""; }

using track = cue_input_track;
const std::pair<const char*, line_handler> LINE_HANDLERS[] = {
    {"REM", read_rem},
    {"FILE", read_file},
    {"TRACK", read_track},
    {"INDEX", read_index},
    {"TITLE", read_text<&track::title, &cue_input::title>},
    {"PERFORMER", read_text<&track::performer, &cue_input::performer>},
    {"SONGWRITER", read_text<&track::songwriter, &cue_input::songwriter>},
    {"COMPOSER", read_text<&track::composer, &cue_input::composer>},
    {"ARRANGER", read_text<&track::arranger, &cue_input::arranger>},
    {"MESSAGE", read_text<&track::message, &cue_input::message>},
    {"GENRE", read_text<&track::genre, &cue_input::genre>},
    {"ISRC", read_isrc},
    {"CATALOG", read_disc_text<&cue_input::catalog>},
    {"UPC_EAN", read_disc_text<&cue_input::upc_ean>},
    {"PREGAP", read_gap_length},
    {"POSTGAP", read_gap_length},
    {"FLAGS", read_flags},
    {"CDTEXTFILE", ignore_line},
    {"DISC_ID", ignore_line},
    {"TOC_INFO1", ignore_line},
    {"TOC_INFO2", ignore_line},
    {"SIZE_INFO", ignore_line},
};

// Reads one line with its keyword's handler; a keyword without one is
// passed over, and kept as written for the warning.
std::string read_line(sheet_reading& reading, std::size_t number, const std::string& text,
                      line_reader& words, const std::string& keyword) {
  cue_input_track* track = reading.sheet.tracks.empty() ? nullptr : &reading.sheet.tracks.back();
  sheet_line line{number, text, words, track};
  const std::string known = upper(keyword);
  for (const auto& [name, handler] : LINE_HANDLERS)
    if (known == name) return handler(reading, line);
  reading.sheet.passed_over.push_back(at_line(number, shown(keyword)));
  return "";
}

// The sheet's text as UTF-8, without a byte-order mark.
std::string sheet_text(const std::string& raw_text) {
  std::string text = utf16_as_utf8(raw_text);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return as_utf8(text);
}

std::string read_sheet_lines(const std::string& raw_text, cue_input& sheet, bool several_files) {
  const std::string text = sheet_text(raw_text);
  sheet_reading reading{sheet, several_files};
  std::size_t line_number = 0, start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line_reader words(line);
    std::string keyword;
    if (words.word(keyword)) {
      const std::string fault = read_line(reading, line_number, line, words, keyword);
      if (!fault.empty()) return fault;
    }
    if (end == text.size()) break;
  }
  // The last line, not counting the empty piece after a final line end.
  if (!text.empty() && text.back() == '\n') --line_number;
  if (!reading.have_file) return at_line(line_number, "no FILE line");
  if (sheet.tracks.empty()) return at_line(line_number, "no TRACK line");
  if (!reading.have_index01) return no_index01(sheet.tracks.back());
  return "";
}

}  // namespace

std::string read_cue_input(const std::string& text, cue_input& sheet, bool several_files) {
  sheet = cue_input();
  std::string fault = read_sheet_lines(text, sheet, several_files);
  bool any_audio = false;
  for (const cue_input_track& track : sheet.tracks) any_audio |= !track.data;
  if (fault.empty() && !any_audio) fault = at_line(sheet.tracks.front().track_line, "no AUDIO track");
  for (std::string& line : sheet.passed_over) line = escaped_text(line);
  return escaped_text(fault);
}
