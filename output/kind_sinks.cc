#include "output/kind_sinks.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "encode/encoder_jobs.h"
#include "flac/flac_plan_sink.h"
#include "flac/flac_stream_sink.h"
#include "output/ring_file_sink.h"

namespace {

// The processors the run may use: those its affinity mask allows (a
// container or taskset may allow fewer than are online).
int usable_processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return CPU_COUNT(&allowed);
  return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

// The FLAC encoders at once: --jobs, or one per usable processor. A pipe's
// pieces are gathered by the thread that reads it and summed (MD5) by one
// more, in order, and most often the program that writes the pipe runs
// too: were every processor given an encoder, those would wait for one,
// and every encoder for them. Two fewer leave them their processors.
int encoder_count(int jobs, bool regular_input) {
  if (jobs != 0) return jobs;
  const int processors = std::min(usable_processors(), MAX_JOBS);
  if (regular_input || processors <= 2) return processors;
  return std::max(2, processors - 2);
}

std::unique_ptr<file_sink> make_ring_files(const sink_parts& parts) {
  ring_file_settings files;
  files.shared = parts.shared;
  files.block = parts.block;
  files.remove_unfinished = parts.remove_unfinished;
  files.analyses = parts.analyses;
  return std::make_unique<ring_file_sink>(files);
}

namespace {

// A pipe's FLAC files, one at a time: their length is not known, so they
// have no seek table, and the number of tracks is not known either.
std::unique_ptr<file_sink> flac_stream_of(const sink_parts& parts) {
  flac_stream_settings files;
  files.shared = parts.shared;
  files.level = parts.level;
  files.jobs = parts.jobs;
  files.buffer_bytes = parts.shared.reader->block_bytes;
  files.layout = parts.layout;
  files.layout.seek_table = false;
  const auto tags = parts.tags;
  files.tags = [tags](std::uint64_t number) { return tags(number, 0); };
  files.workers = parts.workers;
  files.analyses = parts.analyses;
  return std::make_unique<flac_stream_sink>(files);
}

// The encoders' batch, reading the input again as `parts.reread` says.
flac_batch batch_of(const sink_parts& parts) {
  const sink_context& shared = parts.shared;
  flac_batch batch;
  batch.silence_frames = shared.silence_frames;
  batch.level = parts.level;
  batch.jobs = parts.jobs;
  batch.big_endian = shared.big_endian;
  batch.no_clobber = shared.no_clobber;
  batch.layout = parts.layout;
  batch.layout.seek_table = true;
  batch.folder = parts.folder;
  batch.input = shared.input;
  batch.workers = parts.workers;
  batch.analyses = parts.analyses;
  batch.deemphasis_dither = shared.deemphasis.dither;
  parts.reread(batch);
  return batch;
}

flac_plan_settings plan_of(const sink_parts& parts) {
  flac_plan_settings plan;
  plan.shared = parts.shared;
  plan.batch = batch_of(parts);
  plan.tags = parts.tags;
  plan.hidden_track_first = parts.hidden_track_first;
  plan.on_encoded = parts.on_encoded;
  return plan;
}

whole_encoding encoding_of(const sink_parts& parts) {
  return {parts.shared.kind->start_encoder, parts.encoder_setting, parts.shared.kind};
}

}  // namespace

// FLAC from an input that can be read again by position is planned first
// and encoded at once.
std::unique_ptr<file_sink> make_flac_files(const sink_parts& parts) {
  if (!parts.rereadable) return flac_stream_of(parts);
  return std::make_unique<flac_plan_sink>(plan_of(parts));
}

// A kind encoded whole from an input that can be read again is planned as
// FLAC is, then each file encoded by a job of its own; a pipe's files are
// encoded as their frames come.
std::unique_ptr<file_sink> make_encoded_files(const sink_parts& parts) {
  const whole_encoding encoding = encoding_of(parts);
  if (parts.rereadable) {
    flac_plan_settings plan = plan_of(parts);
    plan.encode_files = [encoding](const std::vector<flac_job>& files, const flac_batch& batch,
                                   const std::function<void(std::size_t)>& completed) {
      encode_whole_files(files, batch, encoding, completed);
    };
    return std::make_unique<flac_plan_sink>(plan);
  }
  encoder_stream_settings files;
  files.encoding = encoding;
  files.jobs = parts.jobs;
  const auto tags = parts.tags;
  files.tags = [tags](std::uint64_t number) { return tags(number, 0); };
  files.picture = parts.layout.picture;
  files.shared = parts.shared;
  files.workers = parts.workers;
  files.analyses = parts.analyses;
  return std::make_unique<encoder_stream_sink>(files);
}

std::unique_ptr<file_sink> make_listing(const sink_parts& parts, listing_settings listing) {
  const output_kind& kind = *parts.shared.kind;
  listing.shared = parts.shared;
  // As the real run's sink: files encoded by several jobs of a regular
  // file by the encoders' window, a pipe's FLAC file completed beside the
  // next, a pipe's files of a kind encoded whole one per job; by one
  // encoder, one at a time; files written as they come one at a time, the
  // next one's folder opened first.
  const std::size_t jobs = static_cast<std::size_t>(parts.jobs);
  const std::size_t piped = kind.start_encoder != nullptr ? jobs : 2;
  if (kind.encoded_by_jobs && jobs > 1) listing.files_at_once = parts.rereadable ? jobs + 2 : piped;
  listing.next_folder_first = !kind.named_when_done;
  return std::make_unique<listing_sink>(listing);
}
