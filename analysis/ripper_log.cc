#include "analysis/ripper_log.h"

#include <cstdlib>

#include "sheet/cue_input.h"
#include "sheet/utf16_text.h"

namespace {

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool all_digits(const std::string& text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hex_value(const std::string& text, std::uint32_t& value) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
      return false;
  value = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

// The log's text as UTF-8 lines, without their line ends.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::string text = utf16_as_utf8(bytes);
  if (starts_with(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  text = as_utf8(text);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The track number a line opens a track's section with, in the ripper's
// layout; false for any other line. `in_tracks` is whipper's: the line is
// in its "Tracks:" section.
bool track_header(ripper made_by, const std::string& line, bool in_tracks, unsigned& number) {
  std::string digits;
  if (made_by == ripper::whipper) {
    // "  N:", a key of the section.
    if (!in_tracks || !starts_with(line, "  ") || line.size() < 4 || line[2] == ' ') return false;
    const std::string key = trimmed(line);
    if (key.back() != ':') return false;
    digits = key.substr(0, key.size() - 1);
  } else {
    // "Track  N" (EAC) or "Track NN" (XLD), at the start of its line.
    if (!starts_with(line, "Track ")) return false;
    digits = trimmed(line.substr(6));
  }
  if (!all_digits(digits)) return false;
  number = static_cast<unsigned>(std::strtoul(digits.c_str(), nullptr, 10));
  return true;
}

// The CRC text a line gives a track's copy, in the ripper's layout; false
// for any other line (a test run's CRC, XLD's CRC without zeros, ...).
bool copy_crc_line(ripper made_by, const std::string& line, std::string& crc) {
  const std::string text = trimmed(line);
  if (made_by == ripper::eac) {
    if (!starts_with(text, "Copy CRC ")) return false;
    crc = trimmed(text.substr(9));
    return true;
  }
  if (made_by == ripper::whipper) {
    if (!starts_with(text, "Copy CRC:")) return false;
    crc = trimmed(text.substr(9));
    return true;
  }
  // XLD: "CRC32 hash", blanks, then ": VALUE".
  if (!starts_with(text, "CRC32 hash")) return false;
  const std::string rest = trimmed(text.substr(10));
  if (rest.empty() || rest[0] != ':') return false;
  crc = trimmed(rest.substr(1));
  return true;
}

}  // namespace

std::string read_ripper_log(const std::string& bytes, ripper_log& log) {
  log.copy_crcs.clear();
  const std::vector<std::string> lines = lines_of(bytes);
  std::size_t at = 0;
  while (at < lines.size() && trimmed(lines[at]).empty()) ++at;
  const std::string first = at < lines.size() ? trimmed(lines[at]) : "";
  if (starts_with(first, "Exact Audio Copy V") || starts_with(first, "EAC extraction logfile"))
    log.made_by = ripper::eac;
  else if (starts_with(first, "X Lossless Decoder version"))
    log.made_by = ripper::xld;
  else if (starts_with(first, "Log created by: whipper"))
    log.made_by = ripper::whipper;
  else
    return "is not a log of EAC, XLD or whipper";

  // The track whose section the line is in (none before the first one and
  // after a line that starts a section of another kind), and whether its
  // copy CRC has come.
  bool in_track = false, has_crc = false, in_tracks = false;
  unsigned track = 0;
  std::size_t outside = 0;  // copy CRCs outside any track: a whole range's
  const auto unfinished = [&] {
    return in_track && !has_crc ? "gives no copy CRC for track " + std::to_string(track) : "";
  };
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    unsigned number = 0;
    if (track_header(log.made_by, line, in_tracks, number)) {
      if (!unfinished().empty()) return unfinished();
      if (log.copy_crcs.count(number) != 0) return "names track " + std::to_string(number) + " twice";
      in_track = true;
      has_crc = false;
      track = number;
      continue;
    }
    // A line at the start of its own: another section (whipper's track
    // keys are indented; its "Tracks:" section is one).
    if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
      if (!unfinished().empty()) return unfinished();
      in_track = false;
      in_tracks = log.made_by == ripper::whipper && trimmed(line) == "Tracks:";
      continue;
    }
    std::string crc_text;
    if (!copy_crc_line(log.made_by, line, crc_text)) continue;
    if (!in_track) {
      ++outside;
      continue;
    }
    const std::string name = "track " + std::to_string(track);
    std::uint32_t crc = 0;
    if (!hex_value(crc_text, crc)) return name + "'s copy CRC is not 8 hex digits";
    if (has_crc) return "gives " + name + " two copy CRCs";
    log.copy_crcs[track] = crc;
    has_crc = true;
  }
  if (!unfinished().empty()) return unfinished();
  if (log.copy_crcs.empty())
    return outside > 0 ? "gives the copy CRC of a whole range only, none for each track"
                       : "gives no track's copy CRC";
  return "";
}

std::string log_fits_tracks(const ripper_log& log, const std::vector<unsigned>& numbers) {
  if (log.copy_crcs.size() != numbers.size())
    return "names " + std::to_string(log.copy_crcs.size()) + " tracks, not " +
           std::to_string(numbers.size());
  for (unsigned number : numbers)
    if (log.copy_crcs.count(number) == 0) return "names no track " + std::to_string(number);
  return "";
}
