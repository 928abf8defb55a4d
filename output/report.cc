/*
 * Formats what a run reports about its files: a tab-separated listing, the same rows as JSON, and
 * the text of a cue sheet. Positions arrive as frames and go out either as plain numbers or as
 * minutes, seconds and 1/75 s through one shared helper. The listing functions build their text,
 * print it and then call check_stdout, while cue_sheet only returns its text. write_whole_file
 * puts such a text on disk through a temporary file, and path_from_folder words a path as seen
 * from the folder the sheet lies in.
 */
#include "output/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "split/failure.h"

namespace {

constexpr std::uint64_t FRAMES_PER_SECOND = 75;

// Minutes are at least `minute_digits` wide.
std::string cd_time_padded(std::uint64_t frames, int minute_digits) {
  // 4650 frames are 4650 / 4500 = 1 minute, 62 % 60 = 2 seconds and 0 frames: "1:02:00", or
  // "01:02:00" with two minute digits. The largest 64-bit count gives 16 digits of minutes, which
  // the buffer holds.
  char text[48];
  std::snprintf(text, sizeof text, "%0*" PRIu64 ":%02u:%02u", minute_digits,
                frames / (60 * FRAMES_PER_SECOND),
                static_cast<unsigned>(frames / FRAMES_PER_SECOND % 60),
                static_cast<unsigned>(frames % FRAMES_PER_SECOND));
  return text;
}

}  // namespace

std::string cd_time(std::uint64_t frames) { return cd_time_padded(frames, 1); }

std::string cue_time(std::uint64_t frames) {
  // Frame 449999 gives 99:59:74; 450000 would need a third minute digit, so it gives an empty
  // string instead.
  return frames > MAX_CUE_FRAME ? "" : cd_time_padded(frames, 2);
}

void print_listing_header(bool checksums) {
  // A table heading, not a message.
  std::puts(checksums ? "file\tstart\tstart_frame\tframes\tlength\tbytes\tcrc32\tar1\tar2"
                      : "file\tstart\tstart_frame\tframes\tlength\tbytes");
  check_stdout();
}

static std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

void print_listing_line(const listing_row& row) {
  std::string line = row.name + "\t" + cd_time(row.first_frame) + "\t" +
                     std::to_string(row.first_frame) + "\t" + std::to_string(row.frames) +
                     "\t" + cd_time(row.frames) + "\t" +
                     (row.bytes == UNKNOWN_BYTES ? "-" : std::to_string(row.bytes));
  // Rows add their three sum columns by has_sums, not by the flag given to print_listing_header,
  // so the caller must keep the two in step. Missing AccurateRip sums become two dashes to keep
  // the column count.
  if (row.has_sums) {
    line += "\t" + hex32(row.crc32);
    line += row.has_accuraterip ? "\t" + hex32(row.ar1) + "\t" + hex32(row.ar2) : "\t-\t-";
  }
  std::puts(line.c_str());
  check_stdout();
}

// Walks the text one UTF-8 sequence at a time: the lead byte gives the length, the rest is decoded
// and checked, and only a whole valid sequence is copied.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  char escaped[16];
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Length 0 marks bytes that cannot start a sequence: continuation bytes, C0 and C1, and F5
    // upwards.
    std::size_t length = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3
                         : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    bool valid = length != 0 && i + length <= text.size();
    // The shift leaves the lead byte's payload bits: for length 2 the mask is 0x1F, so C3 A9
    // starts as 3 and becomes 3 << 6 | 0x29 = U+00E9.
    std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    // The smallest code point each length may carry, indexed by length. E0 80 AF decodes to 0x2F,
    // below 0x800, and is refused as an overlong form.
    const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= least[length] && !(code >= 0xD800 && code < 0xE000) &&
            code <= 0x10FFFF;
    if (!valid) {
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
      out += escaped;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

void print_listing_json(const listing_facts& facts, const std::vector<listing_row>& rows) {
  std::string out = "{\n  \"input\": {\"name\": " + json_string(facts.input_name) +
                    ", \"wave_header\": " + (facts.wave_header ? "true" : "false") + "}," + '\n';
  // The layout goes in without json_string, so it must hold nothing that JSON needs escaped.
  out += "  \"layout\": \"" + facts.layout + "\",\n  \"files\": [";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const listing_row& row = rows[i];
    out += std::string(i == 0 ? "" : ",") + '\n' + "    {\"name\": " + json_string(row.name) +
           ", \"number\": " + std::to_string(row.number) +
           ", \"start_frame\": " + std::to_string(row.first_frame) +
           ", \"frames\": " + std::to_string(row.frames) + ", \"bytes\": " +
           (row.bytes == UNKNOWN_BYTES ? "null" : std::to_string(row.bytes));
    if (row.has_sums) {
      out += ", \"crc32\": \"" + hex32(row.crc32) + "\"";
      out += row.has_accuraterip
                 ? ", \"ar1\": \"" + hex32(row.ar1) + "\", \"ar2\": \"" + hex32(row.ar2) + "\""
                 : ", \"ar1\": null, \"ar2\": null";
    }
    out += "}";
  }
  // Without rows the array closes on the same line as "[]".
  out += rows.empty() ? "]" : "\n  ]";
  if (facts.checksums) {
    // An empty id means there is none and becomes null; others are quoted without escaping.
    const auto id = [](const std::string& value) {
      return value.empty() ? std::string("null") : "\"" + value + "\"";
    };
    out += ",\n  \"disc\": {\"tracks\": " + std::to_string(facts.track_starts.size()) +
           ", \"track_starts\": [";
    for (std::size_t i = 0; i < facts.track_starts.size(); ++i)
      out += (i == 0 ? "" : ", ") + std::to_string(facts.track_starts[i]);
    out += "], \"lead_out\": " + std::to_string(facts.lead_out) +
           ",\n           \"musicbrainz_id\": " + id(facts.musicbrainz_id) +
           ", \"freedb_id\": " + id(facts.freedb_id) +
           ", \"accuraterip_id\": " + id(facts.accuraterip_id) + "}";
  }
  out += "\n}";
  out += '\n';
  std::fputs(out.c_str(), stdout);
  check_stdout();
}

bool fits_cue_sheet(const std::string& name) {
  // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : name)
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string cue_sheet(const std::string& input_name, const char* file_type,
                      const std::vector<cue_track>& tracks, const std::string& disc_lines) {
  std::string text = disc_lines;
  const auto line = [&text](const std::string& words) { text += words + '\n'; };
  line("FILE \"" + input_name + "\" " + file_type);
  char number[24];
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // Track numbers come from the position in the list, so the caller must pass the tracks in
    // order and at most MAX_CUE_TRACKS of them. Positions must be within MAX_CUE_FRAME too, or an
    // INDEX line is left without its time.
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    line(std::string("  TRACK ") + number + " AUDIO");
    text += tracks[i].lines;
    if (tracks[i].after_gap)
      line("    INDEX 00 " + cue_time(tracks[i].gap_start));
    line("    INDEX 01 " + cue_time(tracks[i].start));
  }
  return text;
}

// The parts of an absolute path, with "." and ".." worked out.
static std::vector<std::string> path_parts(const std::string& path) {
  // "/a/./b/../c" gives a, c. A ".." at the root drops nothing, and links are not looked at, since
  // this works on the text alone.
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string path_from_folder(const std::string& sheet_folder, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  // Without the current folder no relative path can be worked out, so the path is returned
  // unchanged.
  if (getcwd(here, sizeof here) == nullptr) return path;
  const auto absolute = [&](const std::string& p) {
    return p.empty() || p[0] != '/' ? std::string(here) + "/" + p : p;
  };
  const std::vector<std::string> from = path_parts(absolute(sheet_folder));
  const std::vector<std::string> to = path_parts(absolute(path));
  std::size_t common = 0;
  // The last part of the target is kept out of the common prefix, so the result still names the
  // file. From /m/out to /m/in/a.wav one part is common, one "../" leaves out, and the result is
  // "../in/a.wav".
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
    ++common;
  std::string relative;
  for (std::size_t i = common; i < from.size(); ++i) relative += "../";
  for (std::size_t i = common; i < to.size(); ++i)
    relative += to[i] + (i + 1 < to.size() ? "/" : "");
  return relative;
}

void write_whole_file(const output_folder& folder, const std::string& name,
                      const std::string& text) {
  temporary_file sheet;
  if (!create_temporary(folder, name, nullptr, sheet)) fail_write();
  std::FILE* out = fdopen(sheet.fd, "w");
  // fflush must come before fsync, which does not see what still lies in stdio's buffer.
  const bool written = out != nullptr &&
                       std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                       std::fflush(out) == 0 && fsync(sheet.fd) == 0;
  // fclose also closes the descriptor; close is only for when fdopen gave no stream. The rename
  // waits for both the write and the close to succeed.
  const bool closed = out != nullptr ? std::fclose(out) == 0 : close(sheet.fd) == 0;
  if (!written || !closed || !put_temporary_in_place(sheet.slot, name)) fail_write();
}
