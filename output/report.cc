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
  return frames > MAX_CUE_FRAME ? "" : cd_time_padded(frames, 2);
}

void print_listing_header() {
  // A table heading, not a message.
  std::puts("file\tstart\tframes\tlength\tbytes");
  check_stdout();
}

void print_listing_line(const std::string& name, std::uint64_t first_frame,
                        std::uint64_t frames, std::uint64_t bytes) {
  const std::string size = bytes == UNKNOWN_BYTES ? "-" : std::to_string(bytes);
  std::printf("%s\t%s\t%" PRIu64 "\t%s\t%s" "\n", name.c_str(), cd_time(first_frame).c_str(),
              frames, cd_time(frames).c_str(), size.c_str());
  check_stdout();
}

bool fits_cue_sheet(const std::string& name) {
  for (unsigned char c : name)
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string cue_sheet(const std::string& input_name, const char* file_type,
                      const std::vector<cue_track>& tracks) {
  std::string text;
  const auto line = [&text](const std::string& words) { text += words + '\n'; };
  line("FILE \"" + input_name + "\" " + file_type);
  char number[24];
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    line(std::string("  TRACK ") + number + " AUDIO");
    if (tracks[i].after_gap)
      line("    INDEX 00 " + cue_time(tracks[i].gap_start));
    line("    INDEX 01 " + cue_time(tracks[i].start));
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
