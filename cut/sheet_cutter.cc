#include "cut/sheet_cutter.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "base/failure.h"

namespace {

constexpr std::uint64_t TO_THE_END = UINT64_MAX;

// Where each audio track's file begins and ends for `gaps`. A file runs to
// the next track's boundary, or to a data track's start; the first audio
// track, and the first after a data track, begin at 0 or at their pregap
// unless the pregap is dropped or (track 1) is a hidden track.
std::vector<cue_cut> track_cuts(const cue_input& sheet, gap_mode gaps, bool hidden) {
  std::vector<cue_cut> cuts;
  const std::vector<cue_input_track>& tracks = sheet.tracks;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (tracks[k].data) continue;
    cue_cut cut;
    cut.number = tracks[k].number;
    cut.track = k;
    const bool last = k + 1 == tracks.size();
    const bool before_data = !last && tracks[k + 1].data;
    const bool after_data = k > 0 && tracks[k - 1].data;
    switch (gaps) {
      case gap_mode::append:  // a pregap ends the track before it
        cut.begin = after_data ? tracks[k].pregap : tracks[k].start;
        cut.end = last ? TO_THE_END : tracks[k + 1].start;
        break;
      case gap_mode::prepend:  // a pregap starts its own track
        cut.begin = tracks[k].pregap;
        cut.end = last ? TO_THE_END : tracks[k + 1].pregap;
        break;
      case gap_mode::drop:
        cut.begin = tracks[k].start;
        cut.end = last ? TO_THE_END : tracks[k + 1].pregap;
        break;
    }
    if (before_data) cut.end = tracks[k + 1].pregap;
    if (k == 0) cut.begin = hidden || gaps == gap_mode::drop ? tracks[0].start : 0;
    cuts.push_back(cut);
  }
  return cuts;
}

}  // namespace

cue_split_state start_cue_split(frame_reader& reader, const cue_input& sheet, gap_mode gaps) {
  cue_split_state state;
  // Frames before a data track 1 are no hidden track: they are left out.
  const std::uint64_t first_start = sheet.tracks.front().data ? 0 : sheet.tracks.front().start;
  while (reader.frames_read < first_start) {
    if (!read_frame(reader)) {
      state.end_of_input = true;
      break;
    }
    if (!is_silent_frame(reader.frame)) {
      state.frame_held = true;
      state.hidden_track = true;
      break;
    }
    ++state.pending_zeros;
  }
  if (state.hidden_track) state.cuts.push_back({0, first_start, 0, 0});
  for (const cue_cut& cut : track_cuts(sheet, gaps, state.hidden_track))
    state.cuts.push_back(cut);
  // Leading zeros that are left out are never written.
  if (!state.hidden_track && gaps == gap_mode::drop) state.pending_zeros = 0;
  return state;
}

std::uint64_t copy_cue_file(frame_reader& reader, cue_split_state& state, file_range& file) {
  const cue_cut cut = state.cuts[state.next];
  const std::uint64_t before = file.input_frames;
  // What start_cue_split read ahead belongs to this file: the zeros before
  // track 1, and the frame that made them a hidden track.
  for (std::uint64_t i = 0; i < state.pending_zeros; ++i) write_input_frame(file, zero_frame(), i);
  state.pending_zeros = 0;
  if (state.frame_held) {
    state.frame_held = false;
    write_input_frame(file, reader.frame, reader.frames_read - 1);
  }
  while (!state.end_of_input && reader.frames_read < cut.end) {
    if (file.input_frames >= file.frame_limit) {
      file.paused = true;
      return (file.input_frames - before) * FRAME_BYTES;
    }
    if (!read_frame(reader)) {
      state.end_of_input = true;
      break;
    }
    const std::uint64_t index = reader.frames_read - 1;
    if (index >= cut.begin) write_input_frame(file, reader.frame, index);
  }
  ++state.next;
  return (file.input_frames - before) * FRAME_BYTES;
}

std::vector<track_mark> cue_marks(const cue_input& sheet) {
  std::vector<track_mark> marks;
  for (const cue_input_track& track : sheet.tracks) {
    if (track.data) continue;
    track_mark mark;
    mark.start = track.start;
    mark.after_gap = track.pregap < track.start;
    mark.gap_start = track.pregap;
    marks.push_back(mark);
  }
  return marks;
}

void refuse_past_the_end(const std::string& sheet_name, const cue_input_track& track) {
  // A track of no line has its positions from an image's CUESHEET block.
  char number[16];
  std::snprintf(number, sizeof number, "%02d", track.number);
  const std::string where = track.start_line != 0
                                ? "line " + std::to_string(track.start_line) + ":"
                                : std::string("CUESHEET block: track ") + number;
  const std::string what =
      where + " INDEX 01 " + cue_position(track.start) + " is past the end of the input";
  fail("cue sheet %s %s\n", sheet_name.c_str(), what.c_str());
}

sheet_cutter::sheet_cutter(frame_reader& reader, const cue_input& sheet, gap_mode gaps,
                           std::string sheet_name, bool never_empty)
    : reader_(reader),
      sheet_(sheet),
      sheet_name_(std::move(sheet_name)),
      state_(start_cue_split(reader, sheet, gaps)),
      marks_(cue_marks(sheet)),
      never_empty_(never_empty) {}

void sheet_cutter::cut_next(file_range& file) {
  if (ahead_whole_) {
    ahead_whole_ = false;
    write_input_frame(file, reader_.frame, reader_.frames_read - 1);
  } else {
    began_ = state_.next;
    copy_cue_file(reader_, state_, file);
    if (file.paused) return;
    finish_cut();
  }
  if (never_empty_) read_ahead();
}

// The next cut's first frame, read before the file just cut ends: it
// waits as the reader's frame, which the next cut_next gives first. A cut
// with no frame joins the file before it, and the one after is read.
void sheet_cutter::read_ahead() {
  while (!ended_) {
    file_range ahead;  // counted only
    ahead.frame_limit = 1;
    began_ = state_.next;
    copy_cue_file(reader_, state_, ahead);
    if (ahead.paused) {
      state_.frame_held = true;
      return;
    }
    finish_cut();
    if (ahead.input_frames != 0) {
      ahead_whole_ = true;
      return;
    }
    forget_track(0, 0);
  }
}

// The checks once a cut is whole, and whether it was the last.
void sheet_cutter::finish_cut() {
  // A pipe that ended at or before the INDEX 01 of the track just cut: that
  // track holds none of its own frames, which the run refuses before any
  // file for a regular input of the same length.
  const cue_cut& cut = state_.cuts[state_.next - 1];
  if (state_.end_of_input && cut.number != 0) {
    const cue_input_track& track = sheet_.tracks[cut.track];
    if (track.start >= reader_.frames_read) refuse_past_the_end(sheet_name_, track);
  }
  if (state_.next == state_.cuts.size()) {
    ended_ = true;
  } else if (state_.end_of_input) {
    // A pipe that ended before the next track of the sheet.
    refuse_past_the_end(sheet_name_, sheet_.tracks[state_.cuts[state_.next].track]);
  }
}

std::uint64_t sheet_cutter::first_number() const {
  return static_cast<std::uint64_t>(state_.cuts.front().number);
}

// The sheet's number of the next track cut: data tracks make no file.
std::uint64_t sheet_cutter::number_after(std::uint64_t number) const {
  if (ahead_whole_) return static_cast<std::uint64_t>(state_.cuts[began_].number);
  if (state_.next >= state_.cuts.size()) return number + 1;
  return static_cast<std::uint64_t>(state_.cuts[state_.next].number);
}

std::vector<std::uint64_t> sheet_cutter::known_numbers() const {
  std::vector<std::uint64_t> numbers;
  for (const cue_cut& cut : state_.cuts) numbers.push_back(static_cast<std::uint64_t>(cut.number));
  return numbers;
}

// A track joined to the file before it leaves no mark in a written sheet.
void sheet_cutter::forget_track(std::uint64_t, std::uint64_t) {
  joined_.push_back(state_.cuts[began_].track);
}

