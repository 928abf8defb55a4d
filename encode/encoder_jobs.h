// Files of a kind that is encoded whole (encode/audio_encoder.h): each
// file by one encoder on a worker of the run, as many files at once as
// the jobs. From an input that can be read again by position the files
// are planned first (flac/flac_plan_sink.h) and each job then reads its
// file's audio by position; from a pipe each file's frames go to its
// encoder in order through a queue, while the next files' come: the
// queues of the files in flight share one budget of bytes, which bounds
// the memory a pipe's run holds however many the jobs.
// Every file is written under a temporary name, renamed into place when
// whole, and named in order; its analyses are given its samples in order,
// and the tags they write are put into the finished file by its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "flac/flac_jobs.h"
#include "encode/audio_encoder.h"
#include "output/deemphasis.h"
#include "output/file_sink.h"
#include "base/workers.h"

// How the files of a run are encoded: the kind's encoder and its setting.
struct whole_encoding {
  encoder_starter start = nullptr;
  std::string setting;
  const output_kind* kind = nullptr;  // rewrites the analyses' tags
};

// Makes every file of `files` (planned from a rereadable input, read as
// `batch` says), up to batch.jobs at once. Calls `completed(i)` on the
// calling thread for each file in order, once it is whole under its name.
// Ends the run with "write fails" on any failure, its temporary files
// removed.
void encode_whole_files(const std::vector<flac_job>& files, const flac_batch& batch,
                        const whole_encoding& encoding,
                        const std::function<void(std::size_t)>& completed);

// The audio a pipe's files hold queued for their encoders, all files
// together: about one track of an album, so that the next files start
// while the ones before are encoded, and a run's memory stays below
// 64 MiB however many the jobs.
constexpr std::size_t PIPE_QUEUED_BYTES = 40u << 20;

struct encoder_stream_settings {
  whole_encoding encoding;
  int jobs = 1;  // files encoded at once
  std::size_t queued_bytes = PIPE_QUEUED_BYTES;  // all files' together
  // The tags of file `number`; the number of tracks is not known.
  std::function<flac_tags(std::uint64_t number)> tags;
  const flac_picture* picture = nullptr;
  sink_context shared;
  worker_pool* workers = nullptr;
  analysis_settings analyses;  // given each file's frames
};

struct encoder_stream_file;
struct encoder_stream_queue;

// A pipe's files: each file's encoder runs on a worker, taking the frames
// as they come; a file whose frames are all given is completed beside the
// next ones, up to `jobs` files at once, and named in order as soon as it
// and every earlier one are whole (by the thread that closes it, while
// the reader may be waiting for the pipe). The reader waits only when the
// frames queued for all of them fill the budget.
class encoder_stream_sink : public file_sink, frame_sink {
 public:
  explicit encoder_stream_sink(encoder_stream_settings settings);
  ~encoder_stream_sink() override;
  frame_sink* begin_file(std::uint64_t number, bool first) override;
  void end_file(const file_range& file) override;
  void end_run() override;

  void take_frame(const unsigned char* frame, std::uint64_t index,
                  std::uint64_t ring_offset) override;
  void take_silence(std::size_t frames) override;

  // Waits until every file whose frames are all given is whole under its
  // name and announced.
  void complete_ended_files();

 private:
  void complete_first();
  void drop_named_files();
  void hand_block();

  encoder_stream_settings settings_;
  std::unique_ptr<encoder_stream_queue> queue_;
  std::unique_ptr<encoder_stream_file> file_;  // the file taking frames
  std::vector<std::unique_ptr<encoder_stream_file>> ended_;  // in order, not yet let go
  std::vector<unsigned char> block_;  // frames not yet handed to the encoder
  bool filtered_ = false;  // the file is de-emphasised
  deemphasis_state filter_;
  std::uint64_t number_ = 0;
  analysis_feed analyses_;
};
