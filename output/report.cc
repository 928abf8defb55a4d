#include "output/report.h"

#include <sys/stat.h>
#include <unistd.h>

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

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

std::string cd_time(std::uint64_t frames) { return cd_time_padded(frames, 1); }

void print_listing_header() {
  // A table heading, not a message.
  std::puts("file\tstart\tframes\tlength\tbytes");
  check_stdout();
}

void print_listing_line(const std::string& name, std::uint64_t first_frame,
                        std::uint64_t frames, std::uint64_t bytes) {
  std::printf("%s\t%s\t%" PRIu64 "\t%s\t%" PRIu64 "\n", name.c_str(),
              cd_time(first_frame).c_str(), frames, cd_time(frames).c_str(), bytes);
  check_stdout();
}

bool fits_cue_sheet(const std::string& name) {
  for (unsigned char c : name)
    if (c == '"' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string cue_sheet(const std::string& input_name, bool wave_input,
                      const std::vector<cue_track>& tracks) {
  std::string text;
  const auto line = [&text](const std::string& words) { text += words + '\n'; };
  line("FILE \"" + input_name + "\" " + (wave_input ? "WAVE" : "BINARY"));
  char number[24];
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    line(std::string("  TRACK ") + number + " AUDIO");
    if (tracks[i].after_gap)
      line("    INDEX 00 " + cd_time_padded(tracks[i].gap_start, 2));
    line("    INDEX 01 " + cd_time_padded(tracks[i].start, 2));
  }
  return text;
}

void write_whole_file(const std::string& path, const std::string& text) {
  std::string temporary = folder_of(path) + ".mutecut-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) fail_write();
  // mkstemp makes the file private; a cue sheet gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  std::FILE* out = fdopen(fd, "w");
  const bool written = out != nullptr && fchmod(fd, 0666 & ~mask) == 0 &&
                       std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                       std::fflush(out) == 0 && fsync(fd) == 0;
  const bool closed = out != nullptr ? std::fclose(out) == 0 : close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    fail_write();
  }
}
