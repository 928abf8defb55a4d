// FLAC files made one after another, as the frames come: for an input
// that can be read only once (a pipe). Each file's encoder (or, with
// several jobs, its pieces' encoders) takes the frames through a stream of
// its own; the file is written under a temporary name and renamed into
// place when complete. With several jobs a file is completed on a thread
// of its own while the next one's frames come, so that the encoders do
// not wait for its last pieces: at most two files are open at once.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "analysis/analysis.h"
#include "output/file_sink.h"
#include "flac/flac_file.h"
#include "output/output_file.h"
#include "base/workers.h"

struct flac_stream_settings {
  int level = 5;
  int jobs = 1;
  std::size_t buffer_bytes = PLAIN_BLOCK_BYTES;  // the file's stream buffer
  flac_layout layout;  // every file's blocks beside its tags
  // The tags of file `number`; the number of tracks is not known.
  std::function<flac_tags(std::uint64_t number)> tags;
  sink_context shared;
  worker_pool* workers = nullptr;  // the run's: the encoders, the completing file
  analysis_settings analyses;  // given each file's frames
};

struct flac_stream_file;

class flac_stream_sink : public file_sink, frame_sink {
 public:
  explicit flac_stream_sink(flac_stream_settings settings);
  ~flac_stream_sink() override;
  frame_sink* begin_file(std::uint64_t number, bool first) override;
  void end_file(const file_range& file) override;
  void end_run() override;

  void take_frame(const unsigned char* frame, std::uint64_t index,
                  std::uint64_t ring_offset) override;
  void take_silence(std::size_t frames) override;

  // Waits until the file being completed beside the run is whole under
  // its name (a failure of its own ends the run meanwhile).
  void wait_for_completion();

 private:
  flac_stream_settings settings_;
  std::unique_ptr<flac_stream_file> file_;  // the file taking frames
  std::FILE* encoder_ = nullptr;  // its encoder's stream
  worker_group completing_;  // completes the file before it
  std::uint64_t number_ = 0;
  analysis_feed analyses_;
  // De-emphasis: whether this file's input audio is filtered, and its filter.
  bool filtered_ = false;
  deemphasis_state filter_;
};
