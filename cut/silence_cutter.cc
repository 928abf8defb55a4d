#include "cut/silence_cutter.h"

#include <algorithm>

#include "base/failure.h"

namespace {

// Writes one frame of the input, whose place in the input is `index`.
void copy_frame(file_range& file, const unsigned char* frame, std::uint64_t index) {
  if (file.sink != nullptr) {
    // The frame just read is written from where it lies in the ring.
    const bool in_ring = file.reader != nullptr && frame == file.reader->frame;
    file.sink->take_frame(frame, index, in_ring ? file.reader->frame_offset : NOT_IN_RING);
  }
  if (file.input_frames++ == 0) file.first_frame = index;
}

// Writes the audio frame just read.
void copy_audio(file_range& file, const frame_reader& reader) {
  copy_frame(file, reader.frame, reader.frames_read - 1);
  file.has_audio = true;
}

// Writes the pending run of silent frames to `file` and forgets it.
void write_run(split_state& state, file_range& file) {
  const unsigned char* held = state.held.data();
  for (std::size_t i = 0; i < state.run_is_zero.size(); ++i) {
    const bool zero = state.run_is_zero[i];
    copy_frame(file, zero ? zero_frame() : held, state.run_start + i);
    if (!zero) held += FRAME_BYTES;
  }
  state.run_is_zero.clear();
  state.held.clear();
}

void hold_in_run(split_state& state, const frame_reader& reader,
                 const split_rules& rules) {
  if (state.run_is_zero.empty()) state.run_start = reader.frames_read - 1;
  const bool zero = rules.threshold == 0 || is_silent_frame(reader.frame);
  state.run_is_zero.push_back(zero);
  if (zero) return;
  // Room for a whole gap at once: growing by doubling would hold up to
  // twice the run, and both copies while it moves. Pages never written
  // take no memory.
  if (state.held.capacity() == 0)
    state.held.reserve(static_cast<std::size_t>(rules.min_gap) * FRAME_BYTES);
  state.held.insert(state.held.end(), reader.frame, reader.frame + FRAME_BYTES);
}

void mark_track(split_state& state, std::uint64_t index) {
  track_mark mark;
  if (state.in_gap) {
    mark.start = index;
    mark.after_gap = true;
    mark.gap_start = state.run_start;
  }
  state.tracks.push_back(mark);
  if (state.tracks.size() > state.limits.tracks)
    fail("cue sheet can't hold more than 99 tracks: %s\n", state.limits.sheet.c_str());
  if (mark.start > state.limits.last_start)
    fail("cue sheet can't hold times past 99:59:74: %s\n", state.limits.sheet.c_str());
}

// A silent frame outside a gap: true when it completes a gap that ends the
// current file.
bool take_silent_frame(const frame_reader& reader, const split_rules& rules,
                       split_state& state, file_range& file) {
  hold_in_run(state, reader, rules);
  if (state.run_is_zero.size() < static_cast<std::size_t>(rules.min_gap)) return false;
  state.in_gap = true;
  switch (rules.gaps) {
    case gap_mode::drop:
      state.run_is_zero.clear();
      state.held.clear();
      return file.has_audio && !rules.never_empty;
    case gap_mode::append:
      write_run(state, file);
      return false;
    case gap_mode::prepend:
      if (!file.has_audio) {
        write_run(state, file);
        return false;
      }
      state.run_waiting = true;
      return true;
  }
  return false;
}

// An audio frame: true when it belongs to the next file (the gap before it
// ended the current one).
bool take_audio_frame(const frame_reader& reader, const split_rules& rules,
                      split_state& state, file_range& file) {
  const std::uint64_t index = reader.frames_read - 1;
  if (state.in_gap || state.tracks.empty()) mark_track(state, index);
  if (state.in_gap) {
    state.in_gap = false;
    const bool gap_ends_file =
        rules.gaps == gap_mode::append || (rules.gaps == gap_mode::drop && rules.never_empty);
    if (gap_ends_file && file.has_audio) {
      state.audio_waiting = true;
      return true;
    }
  }
  if (!state.run_is_zero.empty()) write_run(state, file);
  copy_audio(file, reader);
  return false;
}

// Whether the frames now ready may go to the file as one run while they
// are audio: nothing pending, no gap going on, and a sink that takes them
// as they lie in the ring (or none: they are only counted).
bool plain_audio_goes_straight(const file_range& file, const split_state& state) {
  return !state.in_gap && state.run_is_zero.empty() && !state.tracks.empty() &&
         (file.sink == nullptr || file.sink->takes_runs()) && file.has_audio;
}

// The audio frames ready in the ring up to the first quiet one, taken and
// written in one piece: the common case, at a fraction of a frame's cost
// each.
void take_audio_run(frame_reader& reader, const split_rules& rules, file_range& file) {
  const std::uint64_t ready = frames_ready(reader);
  std::uint64_t audio = 0;
  while (audio < ready &&
         !is_quiet_frame(ring_at(reader, reader.consumed + audio * FRAME_BYTES), rules.threshold,
                         rules.big_endian))
    ++audio;
  if (audio == 0) return;
  const std::uint64_t first = reader.consumed;
  const std::uint64_t index = reader.frames_read;
  take_ready_frames(reader, audio);
  if (file.sink != nullptr) file.sink->take_run(index, audio, first);
  file.input_frames += audio;
}

}  // namespace

std::uint64_t copy_until_silence(frame_reader& reader, const split_rules& rules,
                                 split_state& state, file_range& file) {
  const std::uint64_t before = file.input_frames;
  if (state.run_waiting) {
    state.run_waiting = false;
    write_run(state, file);
  }
  if (state.audio_waiting) {
    state.audio_waiting = false;
    copy_audio(file, reader);
  }
  bool file_ends = false;
  while (!file_ends) {
    if (file.input_frames >= file.frame_limit) {
      file.paused = true;
      return (file.input_frames - before) * FRAME_BYTES;
    }
    if (plain_audio_goes_straight(file, state)) take_audio_run(reader, rules, file);
    if (!read_frame(reader)) break;
    if (!is_quiet_frame(reader.frame, rules.threshold, rules.big_endian))
      file_ends = take_audio_frame(reader, rules, state, file);
    else if (!state.in_gap)
      file_ends = take_silent_frame(reader, rules, state, file);
    else if (rules.gaps != gap_mode::drop)
      copy_frame(file, reader.frame, reader.frames_read - 1);
  }
  if (!file_ends) {
    // A run at the end too short to be a gap is part of the last track.
    write_run(state, file);
    state.end_of_input = true;
  }
  return (file.input_frames - before) * FRAME_BYTES;
}

void write_input_frame(file_range& file, const unsigned char* frame, std::uint64_t index) {
  copy_frame(file, frame, index);
}

std::uint64_t append_silence(file_range& file, int frames) {
  if (file.sink != nullptr && frames > 0) file.sink->take_silence(static_cast<std::size_t>(frames));
  return static_cast<std::uint64_t>(frames) * FRAME_BYTES;
}

// In a silence run a file's track is the mark of its first audio frame,
// which lies among its frames.
void silence_cutter::forget_track(std::uint64_t first, std::uint64_t count) {
  std::vector<track_mark>& marks = state_.tracks;
  marks.erase(std::remove_if(marks.begin(), marks.end(),
                             [&](const track_mark& mark) {
                               return mark.start >= first && mark.start < first + count;
                             }),
              marks.end());
}

