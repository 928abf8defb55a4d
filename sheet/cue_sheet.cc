#include "sheet/cue_sheet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "base/failure.h"
#include "base/temporaries.h"

std::string cue_time(std::uint64_t frames) {
  return frames > MAX_CUE_FRAME ? "" : cue_position(frames);
}

bool fits_cue_sheet(const std::string& name) {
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
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    line(std::string("  TRACK ") + number + " AUDIO");
    text += tracks[i].lines;
    if (tracks[i].mark.after_gap)
      line("    INDEX 00 " + cue_time(tracks[i].mark.gap_start));
    line("    INDEX 01 " + cue_time(tracks[i].mark.start));
  }
  return text;
}

// The parts of an absolute path, with "." and ".." worked out.
static std::vector<std::string> path_parts(const std::string& path) {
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
  if (getcwd(here, sizeof here) == nullptr) return path;
  const auto absolute = [&](const std::string& p) {
    return p.empty() || p[0] != '/' ? std::string(here) + "/" + p : p;
  };
  const std::vector<std::string> from = path_parts(absolute(sheet_folder));
  const std::vector<std::string> to = path_parts(absolute(path));
  std::size_t common = 0;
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
  const bool written = out != nullptr &&
                       std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                       std::fflush(out) == 0 && fsync(sheet.fd) == 0;
  const bool closed = out != nullptr ? std::fclose(out) == 0 : close(sheet.fd) == 0;
  if (!written || !closed || !put_temporary_in_place(sheet.slot, name)) fail_write();
}
