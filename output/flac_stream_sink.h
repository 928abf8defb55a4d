// FLAC files made one at a time, as the frames come: for an input that
// can be read only once (a pipe). Each file's encoder (or, with several
// jobs, its pieces' encoders) takes the frames through a stream of its
// own; the file is written under a temporary name and renamed into place
// when complete.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "output/file_sink.h"
#include "output/flac_file.h"
#include "output/output_file.h"

struct flac_stream_settings {
  int level = 5;
  int jobs = 1;
  bool swap_bytes = false;  // big-endian input
  bool no_clobber = false;
  std::size_t buffer_bytes = PLAIN_BLOCK_BYTES;  // the file's stream buffer
  const struct stat* input = nullptr;
  flac_layout layout;  // every file's blocks beside its tags
  // The tags of file `number`; the number of tracks is not known.
  std::function<flac_tags(std::uint64_t number)> tags;
  file_namer namer;
  name_lines lines;
};

class flac_stream_sink : public file_sink, frame_sink {
 public:
  explicit flac_stream_sink(flac_stream_settings settings);
  frame_sink* begin_file(std::uint64_t number, bool first) override;
  void end_file(const file_range& file) override;

  void take_frame(const unsigned char* frame, std::uint64_t index,
                  std::uint64_t ring_offset) override;
  void take_silence(std::size_t frames) override;

 private:
  flac_stream_settings settings_;
  output_place place_;
  bool first_ = false;
  temporary_file temporary_;
  std::FILE* stored_ = nullptr;  // the file's stream
  std::FILE* encoder_ = nullptr;  // what goes to its encoder
  std::vector<char> file_buffer_;
  char encoder_buffer_[PLAIN_BLOCK_BYTES];
};
