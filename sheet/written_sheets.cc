#include "sheet/written_sheets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sheet/cue_sheet.h"
#include "sheet/sheet_tags.h"
#include "base/cause.h"
#include "base/failure.h"

namespace {

// Where input frame `frame` lies on the files made laid end to end; false
// when no file holds it (a dropped gap, a data track).
bool made_position(const std::vector<made_file>& made, std::uint64_t frame, std::uint64_t& at) {
  std::uint64_t start = 0;
  for (const made_file& file : made) {
    if (frame >= file.first_frame && frame - file.first_frame < file.input_frames) {
      at = start + frame - file.first_frame;
      return true;
    }
    start += file.frames;
  }
  return false;
}

// The start of the first file made that holds input frames from `frame`
// on, on the files laid end to end: where a data track before them lies
// (it holds no frame of theirs). Past them all, their end.
std::uint64_t made_start_from(const std::vector<made_file>& made, std::uint64_t frame) {
  std::uint64_t start = 0;
  for (const made_file& file : made) {
    if (file.first_frame + file.input_frames > frame) return start;
    start += file.frames;
  }
  return start;
}

}  // namespace

// Ends the run with "can't write the cue sheet" when the sheet's folder
// could not be opened (`open_error`) or written, has no name for the
// sheet, or holds at its name a folder or a file that cannot be replaced.
void refuse_cue_place(const sheet_place& place, int open_error, const struct stat* existing) {
  const std::string& cue = place.path;
  const std::string& folder_shown = place.folder_shown;
  if (open_error != 0) {
    note_cause(folder_shown, open_error);
  } else if (faccessat(place.folder->fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    note_cause(folder_shown, errno);
  } else if (place.name.empty() || (existing != nullptr && S_ISDIR(existing->st_mode))) {
    note_cause(cue, EISDIR);
  } else if (existing != nullptr && !replaceable(*place.folder, *existing)) {
    note_cause(cue, EPERM);
  } else if (!regular_or_none(*place.folder, place.name)) {
    note_cause_text(cue + ": not a regular file, which a sheet never replaces");
  } else {
    return;
  }
  fail("can't write the cue sheet %s\n", cue.c_str());
}

void write_input_sheet(const written_tracks& written, const std::vector<sheet_file_line>& input,
                       bool timeline, const sheet_place& place) {
  const cue_input& sheet = *written.sheet;
  std::vector<cue_track> tracks;
  for (const track_mark& mark : *written.marks) tracks.push_back({mark, ""});
  // A --from-cue run gives back what its sheet says of each audio track,
  // and leaves out the tracks --min-track joined to the file before them.
  std::vector<cue_track> kept;
  const std::vector<std::size_t>& joined = written.joined;
  std::size_t audio = 0;
  for (std::size_t i = 0; i < sheet.tracks.size() && audio < tracks.size(); ++i) {
    if (sheet.tracks[i].data) continue;
    cue_track& track = tracks[audio++];
    track.lines = track_lines(sheet.tracks[i]);
    if (std::find(joined.begin(), joined.end(), i) == joined.end())
      kept.push_back(track);
  }
  if (!sheet.tracks.empty()) tracks = kept;
  set_output_subject(place.path);
  const std::string text =
      timeline ? timeline_cue_sheet(input, tracks, disc_lines(sheet))
               : cue_sheet(input.front().name, input.front().type, tracks, disc_lines(sheet));
  write_whole_file(*place.folder, place.name, text);
}

void add_made_file(std::vector<made_file>& made, const std::string& shown, const file_range& file,
                   int silence_frames) {
  if (!fits_cue_sheet(shown)) fail("can't name %s in a cue sheet\n", shown.c_str());
  made.push_back({shown, file.first_frame, file.input_frames,
                  file.input_frames + static_cast<std::uint64_t>(silence_frames)});
}

// --files-cue: a sheet of the files made, a FILE line for each, in order;
// each track's INDEX 00 and INDEX 01 where they fall in those files, the
// sheet's disc and track lines. A data track, whose frames no file holds,
// lies where the file after it starts, holding none.
void write_files_sheet(const written_tracks& written, const std::vector<made_file>& made,
                       const char* type, const sheet_place& place) {
  const std::vector<track_mark>& marks = *written.marks;
  const std::vector<std::size_t>& joined = written.joined;
  const cue_input& sheet = *written.sheet;
  std::vector<cue_track> tracks;
  std::size_t audio = 0;
  const auto add_mark = [&](const track_mark& input, const std::string& lines) {
    cue_track track;
    track.lines = lines;
    std::uint64_t start = 0, gap = 0;
    if (!made_position(made, input.start, start)) start = made_start_from(made, input.start);
    track.mark.start = start;
    track.mark.after_gap = input.after_gap && made_position(made, input.gap_start, gap) && gap < start;
    // A hidden track is track 1's pregap, in a file of its own.
    if (tracks.empty() && written.first_number == 0 && start > 0) {
      track.mark.after_gap = true;
      gap = 0;
    }
    track.mark.gap_start = gap;
    tracks.push_back(track);
  };
  if (sheet.tracks.empty())
    for (const track_mark& mark : marks) add_mark(mark, "");
  for (std::size_t i = 0; i < sheet.tracks.size(); ++i) {
    const cue_input_track& sheet_track = sheet.tracks[i];
    if (sheet_track.data) {
      cue_track track;
      track.mode = sheet_track.data_mode;
      track.mark.start = made_start_from(made, sheet_track.start);
      tracks.push_back(track);
      continue;
    }
    if (audio >= marks.size()) break;
    const track_mark& mark = marks[audio++];
    if (std::find(joined.begin(), joined.end(), i) == joined.end())
      add_mark(mark, track_lines(sheet_track));
  }
  std::vector<sheet_file_line> files;
  for (const made_file& file : made)
    files.push_back({path_from_folder(folder_part(place.path), file.shown), type, file.frames});
  set_output_subject(place.path);
  write_whole_file(*place.folder, place.name, timeline_cue_sheet(files, tracks, disc_lines(sheet)));
}

