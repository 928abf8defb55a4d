// FLAC files from an input that can be read again by position (a regular
// file, an image, a timeline): the cutter's pass only plans them, as a dry
// run would, so that every file's frames and the number of files are
// known; at the end of the input they are encoded at once by the parallel
// encoders (flac/flac_jobs.h), each reading its frames by position.
// Meanwhile the pieces the pass has gone past are encoded ahead.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "output/file_sink.h"
#include "flac/flac_head_start.h"
#include "flac/flac_jobs.h"

struct flac_plan_settings {
  flac_batch batch;  // all but the progress hook, which the plan adds
  // The tags of file `number` of `total` tracks.
  std::function<flac_tags(std::uint64_t number, std::uint64_t total)> tags;
  bool hidden_track_first = false;  // file 0 is no track of the disc's
  // With a progress line: told of the input bytes encoded so far.
  void (*on_encoded)(std::uint64_t bytes) = nullptr;
  sink_context shared;
  // Set for a kind encoded whole: makes the planned files in place of the
  // FLAC encoders, and nothing is encoded ahead of the plan.
  std::function<void(const std::vector<flac_job>& files, const flac_batch& batch,
                     const std::function<void(std::size_t)>& completed)>
      encode_files;
};

class flac_plan_sink : public file_sink, frame_sink {
 public:
  explicit flac_plan_sink(flac_plan_settings settings)
      : settings_(std::move(settings)), ahead_(settings_.batch, !settings_.encode_files) {}
  frame_sink* begin_file(std::uint64_t number, bool first) override;
  void end_file(const file_range& file) override;
  void end_run() override;

  void take_frame(const unsigned char* frame, std::uint64_t index,
                  std::uint64_t ring_offset) override;
  bool takes_runs() const override { return true; }
  void take_run(std::uint64_t index, std::uint64_t count, std::uint64_t ring_offset) override;
  void take_silence(std::size_t) override {}

 private:
  flac_plan_settings settings_;
  // The file being planned: its runs of input frames, in order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;
  std::uint64_t planned_frames_ = 0;  // in those runs
  flac_head_start ahead_;
  std::vector<flac_job> files_;
  std::vector<std::uint64_t> numbers_;
  job_deemphasis deemphasis_;  // of the file being planned
};
