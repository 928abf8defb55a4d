#include "sheet/timeline_sheet.h"

#include <cstdio>

namespace {

// Writes the FILE lines up to the file that holds timeline frame `at`
// (a frame at a boundary is the later file's first), and gives `at`
// counted from that file's start.
std::uint64_t reach(std::string& text, const std::vector<sheet_file_line>& files,
                    std::size_t& written, std::uint64_t& file_start, std::uint64_t at) {
  while (written == 0 ||
         (written < files.size() && at >= file_start + files[written - 1].frames)) {
    if (written > 0) file_start += files[written - 1].frames;
    text += "FILE \"" + files[written].name + "\" " + files[written].type + "\n";
    ++written;
  }
  return at - file_start;
}

}  // namespace

std::string timeline_cue_sheet(const std::vector<sheet_file_line>& files,
                               const std::vector<cue_track>& tracks,
                               const std::string& disc_lines) {
  std::string text = disc_lines;
  std::size_t written = 0;
  std::uint64_t file_start = 0;
  reach(text, files, written, file_start, 0);
  char number[24];
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    std::snprintf(number, sizeof number, "%02zu", i + 1);
    // A track whose first index lies in a later file starts after that
    // file's FILE line; only a pregap at the end of a file puts the FILE
    // line between INDEX 00 and INDEX 01.
    const track_mark& mark = tracks[i].mark;
    reach(text, files, written, file_start, mark.after_gap ? mark.gap_start : mark.start);
    text += std::string("  TRACK ") + number + " " + tracks[i].mode + "\n";
    text += tracks[i].lines;
    if (mark.after_gap) {
      const std::uint64_t gap = reach(text, files, written, file_start, mark.gap_start);
      text += "    INDEX 00 " + cue_time(gap) + "\n";
    }
    const std::uint64_t start = reach(text, files, written, file_start, mark.start);
    text += "    INDEX 01 " + cue_time(start) + "\n";
  }
  // The files after the last INDEX are the last track's end.
  reach(text, files, written, file_start, UINT64_MAX);
  return text;
}
