// Raw and WAV files, written straight from the input's ring: the frames
// that lie there in one piece go out with no copy (output/file_writer.h).
// A WAV file starts with a placeholder header, rewritten with the final
// sizes once its frames are all written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "analysis/analysis.h"
#include "output/file_sink.h"
#include "output/file_writer.h"

struct ring_file_settings {
  sink_context shared;
  unsigned char* block = nullptr;  // reader->block_bytes, for bytes that are not in the ring
  // Written under its name, but removed should the run end before it is
  // complete.
  bool remove_unfinished = false;
  analysis_settings analyses;  // given each file's frames as it holds them
};

class ring_file_sink : public file_sink, frame_sink {
 public:
  explicit ring_file_sink(ring_file_settings settings);
  frame_sink* begin_file(std::uint64_t number, bool first) override;
  void end_file(const file_range& file) override;

  void take_frame(const unsigned char* frame, std::uint64_t index,
                  std::uint64_t ring_offset) override;
  bool takes_runs() const override { return !settings_.shared.swap_bytes; }
  void take_run(std::uint64_t index, std::uint64_t count, std::uint64_t ring_offset) override;
  void take_silence(std::size_t frames) override;

 private:
  ring_file_settings settings_;
  output_place place_;
  bool first_ = false;
  int fd_ = -1;
  temporary_file temporary_;
  int held_slot_ = -1;  // remove_unfinished: the file while it is incomplete
  file_writer writer_;
  std::uint64_t silence_bytes_ = 0;
  std::uint64_t number_ = 0;
  analysis_feed analyses_;
  // De-emphasis: whether this file's input audio is filtered, its filter,
  // and a few frames of the filtered samples on their way to the file.
  bool filtered_ = false;
  deemphasis_state filter_;
  std::vector<unsigned char> filtered_bytes_;
  // Filters `count` frames at `frames` and writes them.
  void write_filtered(const unsigned char* frames, std::size_t count);
};
