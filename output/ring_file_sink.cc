#include "output/ring_file_sink.h"

#include <unistd.h>

#include <algorithm>

#include "output/wave_header.h"
#include "base/cd_audio.h"
#include "base/failure.h"
#include "base/temporaries.h"

// Frames filtered at a time on their way to the file: enough for several
// of the filter's blocks side by side (output/deemphasis.h).
constexpr std::size_t FILTERED_FRAMES = 512;

ring_file_sink::ring_file_sink(ring_file_settings settings) : settings_(std::move(settings)) {
  analyses_.settings = &settings_.analyses;
  analyses_.holds_pcm = settings_.shared.swap_bytes;
  if (settings_.shared.deemphasis.filters) filtered_bytes_.resize(FILTERED_FRAMES * FRAME_BYTES);
}

void ring_file_sink::write_filtered(const unsigned char* frames, std::size_t count) {
  const sink_context& shared = settings_.shared;
  // The file holds the input's byte order, or the other with swap_bytes.
  const bool out_big = shared.big_endian != shared.swap_bytes;
  while (count > 0) {
    const std::size_t step = std::min(count, FILTERED_FRAMES);
    deemphasise(filter_, frames, shared.big_endian, filtered_bytes_.data(), out_big,
                step * FRAME_BYTES / 4);
    write_other_bytes(writer_, filtered_bytes_.data(), step * FRAME_BYTES);
    frames += step * FRAME_BYTES;
    count -= step;
  }
}

frame_sink* ring_file_sink::begin_file(std::uint64_t number, bool first) {
  const ring_file_settings& s = settings_;
  number_ = number;
  analyses_.begin(number);
  place_ = start_named_file(s.shared.namer, s.shared.lines, number);
  first_ = first;
  temporary_ = temporary_file();
  fd_ = s.shared.whole_or_nothing
            ? create_temporary_output(*place_.folder, place_.name, place_.shown, *s.shared.input,
                                      temporary_)
            : create_output(*place_.folder, place_.name, place_.shown, *s.shared.input, s.shared.no_clobber,
                            s.remove_unfinished ? &held_slot_ : nullptr);
  name_file(s.shared.lines, place_.shown, first);
  writer_ = file_writer();
  writer_.fd = fd_;
  writer_.source = s.shared.reader;
  writer_.block = s.block;
  watch_reader(*s.shared.reader, &writer_);
  silence_bytes_ = 0;
  filtered_ = s.shared.deemphasis.of(number);
  if (filtered_) filter_ = start_deemphasis(number, s.shared.deemphasis.dither);
  if (s.shared.kind->wave_header) {
    wave_header placeholder;
    fill_wave_header(placeholder, 0);
    write_other_bytes(writer_, placeholder.bytes, WAVE_HEADER_BYTES);
  }
  return this;
}

void ring_file_sink::take_frame(const unsigned char* frame, std::uint64_t,
                                std::uint64_t ring_offset) {
  analyses_.frames(frame, 1);
  if (filtered_) {
    write_filtered(frame, 1);
  } else if (settings_.shared.swap_bytes) {
    unsigned char swapped[FRAME_BYTES];
    swap_sample_bytes(frame, swapped, FRAME_BYTES);
    write_other_bytes(writer_, swapped, FRAME_BYTES);
  } else if (ring_offset != NOT_IN_RING) {
    write_input_bytes(writer_, ring_offset, FRAME_BYTES);
  } else {
    write_other_bytes(writer_, frame, FRAME_BYTES);
  }
}

void ring_file_sink::take_run(std::uint64_t, std::uint64_t count, std::uint64_t ring_offset) {
  if (!analyses_.current.empty())
    analyses_.frames(ring_at(*settings_.shared.reader, ring_offset), static_cast<std::size_t>(count));
  if (filtered_)
    write_filtered(ring_at(*settings_.shared.reader, ring_offset), static_cast<std::size_t>(count));
  else
    write_input_bytes(writer_, ring_offset, count * FRAME_BYTES);
}

void ring_file_sink::take_silence(std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) write_other_bytes(writer_, zero_frame(), FRAME_BYTES);
  silence_bytes_ += frames * FRAME_BYTES;
  analyses_.silence(frames);
}

void ring_file_sink::end_file(const file_range& file) {
  const ring_file_settings& s = settings_;
  // What is left goes out, then the header's final sizes over the
  // placeholder; the close must succeed too, or the file may be short.
  watch_reader(*s.shared.reader, nullptr);
  if (!flush_writer(writer_)) fail_write();
  if (s.shared.kind->wave_header) write_final_header(fd_, file.input_frames * FRAME_BYTES + silence_bytes_);
  if (close(fd_) != 0) fail_write();
  if (held_slot_ >= 0) keep_temporary(held_slot_);
  held_slot_ = -1;
  if (s.shared.whole_or_nothing)
    put_output_in_place(temporary_, place_.name, place_.shown, s.shared.no_clobber);
  analyses_.end(number_, file.input_frames, place_.shown);
  if (filtered_) note_clipped(s.shared.lines, place_.shown, filter_.clipped);
  announce_done(s.shared.lines, place_.shown, first_, false);
}
