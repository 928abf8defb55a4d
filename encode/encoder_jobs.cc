#include "encode/encoder_jobs.h"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "base/cause.h"
#include "base/cd_audio.h"
#include "base/failure.h"
#include "base/temporaries.h"
#include "encode/encoding_file.h"
#include "flac/flac_job_audio.h"

namespace {

// Audio read or handed on at once: whole frames, and big enough that an
// encoder's call costs nothing beside its work.
constexpr std::size_t BLOCK_BYTES = 100 * FRAME_BYTES;
// A pipe's file encoded by the only job holds at most this much waiting.
constexpr std::size_t ONE_JOB_QUEUED_BYTES = 8 * BLOCK_BYTES;
// The files of a plan, shared between the jobs and the thread that names
// them.
struct plan_progress {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> closed;  // whole under its temporary name
  std::size_t next = 0;            // the first file no job has taken
  std::size_t first_unnamed = 0;   // the first file not under its name
  // A file is taken only within `window` files of the first unnamed one,
  // so that the temporary files held are bounded by the jobs.
  std::size_t window = 1;
  std::atomic<std::uint64_t> encoded{0};  // input bytes, all files together
  std::vector<encoding_file> made;
  std::vector<std::shared_ptr<const output_folder>> folders;  // a template's, while made
  std::vector<std::uint64_t> clipped;  // by each file's de-emphasis
};

// Encodes file `i` of the plan into its temporary, reading its audio by
// position, its analyses given the samples in order.
void encode_planned(const flac_job& job, const flac_batch& batch, const whole_encoding& encoding,
                    plan_progress& shared, std::size_t i) {
  std::shared_ptr<const output_folder>& held = shared.folders[i];
  if (job.open_folder) held = job.open_folder();
  const output_folder& folder = held ? *held : job.folder != nullptr ? *job.folder : *batch.folder;
  const std::vector<audio_run> runs = runs_of(job, batch);
  const std::uint64_t bytes = bytes_of(runs);
  const std::uint64_t input_bytes = bytes - std::uint64_t(batch.silence_frames) * FRAME_BYTES;
  encoded_file about;
  about.tags = &job.tags;
  about.picture = batch.layout.picture;
  about.samples = bytes / 4;
  encoding_file& file = shared.made[i];
  start_encoding(file, folder, job.name, job.shown, *batch.input, encoding, about);
  file_analyses analyses = make_analyses(batch.analyses.makers, job.place);
  std::vector<unsigned char> pcm(BLOCK_BYTES);
  for (std::uint64_t at = 0; at < bytes;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_BYTES, bytes - at));
    read_audio(runs, batch, at, count, pcm.data());
    analyse_next(analyses, pcm.data(), at, count, input_bytes);
    // The analyses take the audio as stored; the file, as de-emphasised.
    shared.clipped[i] +=
        deemphasise_read(runs, batch, job.deemphasis, at, pcm.data(), count, input_bytes);
    set_output_subject(job.shown);
    add_audio(file, pcm.data(), count);
    shared.encoded.fetch_add(count, std::memory_order_relaxed);
    at += count;
  }
  std::vector<analysis_tag> tags;
  if (!analyses.empty()) {
    analyses.finish(job.place);
    if (batch.analyses.on_finished) batch.analyses.on_finished(job.shown, analyses);
    tags = analyses.tags();
  }
  finish_encoding(file, tags, encoding);
}

void encode_jobs(const std::vector<flac_job>& files, const flac_batch& batch,
                 const whole_encoding& encoding, plan_progress& shared) {
  for (;;) {
    std::size_t i;
    {
      std::unique_lock<std::mutex> locked(shared.lock);
      shared.changed.wait(locked, [&] {
        return shared.next == files.size() || shared.next < shared.first_unnamed + shared.window;
      });
      if (shared.next == files.size()) return;
      i = shared.next++;
    }
    encode_planned(files[i], batch, encoding, shared, i);
    std::lock_guard<std::mutex> locked(shared.lock);
    shared.closed[i] = true;
    shared.changed.notify_all();
  }
}

// Gives file `i` its final name, once an image's check has passed.
void name_planned(const flac_job& job, const flac_batch& batch, plan_progress& shared,
                  std::size_t i) {
  if (batch.before_in_place) batch.before_in_place();
  set_output_subject(job.shown);
  put_output_in_place(shared.made[i].temporary, job.name, job.shown, batch.no_clobber);
  shared.folders[i].reset();
  std::lock_guard<std::mutex> locked(shared.lock);
  shared.first_unnamed = i + 1;
  shared.changed.notify_all();
}

}  // namespace

void encode_whole_files(const std::vector<flac_job>& files, const flac_batch& batch,
                        const whole_encoding& encoding,
                        const std::function<void(std::size_t)>& completed) {
  plan_progress shared;
  shared.closed.assign(files.size(), false);
  shared.made.resize(files.size());
  shared.folders.resize(files.size());
  shared.clipped.assign(files.size(), 0);
  const std::size_t jobs = std::max<std::size_t>(
      1, std::min<std::size_t>(static_cast<std::size_t>(batch.jobs), files.size()));
  // As many as the FLAC encoders' window holds, which the dry run holds.
  shared.window = jobs + 2;
  worker_group encoders(*batch.workers);
  for (std::size_t i = 0; i < jobs; ++i)
    if (!encoders.run([&] { encode_jobs(files, batch, encoding, shared); })) break;
  // When no worker could start, this thread encodes each file itself.
  const bool here = encoders.started() == 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (here) {
      encode_planned(files[i], batch, encoding, shared, i);
    } else {
      std::unique_lock<std::mutex> locked(shared.lock);
      const auto closed = [&] { return static_cast<bool>(shared.closed[i]); };
      if (!batch.waiting) shared.changed.wait(locked, closed);
      while (batch.waiting &&
             !shared.changed.wait_for(locked, std::chrono::milliseconds(100), closed)) {
        locked.unlock();
        batch.waiting(shared.encoded.load(), i);
        locked.lock();
      }
    }
    if (batch.clipped && files[i].deemphasis.on) batch.clipped(i, shared.clipped[i]);
    name_planned(files[i], batch, shared, i);
    completed(i);
  }
  encoders.wait();
}

// The blocks a pipe's files hold for their encoders, all files together,
// under one lock: the reader waits only when their bytes reach the budget.
// Under it too, the files whose frames are all given and that are not yet
// under their names, in order: whichever thread closes the first of them
// (its encoder's, or the reader's) names it and every closed one after it,
// so that a file is named as soon as it and every earlier one are whole,
// even while the reader waits for more of the pipe.
struct encoder_stream_queue {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t queued_bytes = 0;
  std::size_t budget = 0;
  std::deque<encoder_stream_file*> unnamed;
  bool naming = false;  // a thread is naming the first of them
  const sink_context* shared = nullptr;
};

// A pipe's file: its encoder takes the blocks of frames queued for it, in
// order, on a worker of its own (or as they come, when none was to be
// had).
struct encoder_stream_file {
  output_place place;
  bool first = false;
  flac_tags tags;
  encoding_file out;
  bool beside = false;
  encoder_stream_queue* queue = nullptr;
  // Under the queue's lock:
  std::deque<std::vector<unsigned char>> queued;
  bool ended = false;  // every block is queued
  bool done = false;   // closed under its temporary name
  bool named = false;  // under its name and announced
  std::vector<analysis_tag> analysis_tags;  // put in once encoded
};

namespace {

// A failure met while a file is being named must not wait for the files
// to be named.
thread_local bool completing = false;

// Names the first unnamed files that are closed, in order, unless another
// thread is at it: that one looks again before it stops, and names this
// thread's file too. Called with the queue's lock held, which it lets go
// while a file takes its name and is announced.
void name_closed_files(encoder_stream_queue& queue, std::unique_lock<std::mutex>& locked) {
  if (queue.naming) return;
  queue.naming = true;
  while (!queue.unnamed.empty() && queue.unnamed.front()->done) {
    encoder_stream_file& file = *queue.unnamed.front();
    locked.unlock();
    completing = true;
    set_output_subject(file.place.shown);
    put_output_in_place(file.out.temporary, file.place.name, file.place.shown,
                        queue.shared->no_clobber);
    announce_done(queue.shared->lines, file.place.shown, file.first, true);
    completing = false;
    locked.lock();
    queue.unnamed.pop_front();
    file.named = true;
    queue.changed.notify_all();
  }
  queue.naming = false;
}

void encode_queued(encoder_stream_file& file, const whole_encoding& encoding) {
  set_output_subject(file.place.shown);
  encoder_stream_queue& queue = *file.queue;
  for (;;) {
    std::vector<unsigned char> block;
    {
      std::unique_lock<std::mutex> locked(queue.lock);
      queue.changed.wait(locked, [&] { return !file.queued.empty() || file.ended; });
      if (file.queued.empty()) break;
      block = std::move(file.queued.front());
      file.queued.pop_front();
      queue.queued_bytes -= block.size();
      queue.changed.notify_all();
    }
    add_audio(file.out, block.data(), block.size());
  }
  std::vector<analysis_tag> tags;
  {
    std::lock_guard<std::mutex> locked(queue.lock);
    tags = std::move(file.analysis_tags);
  }
  finish_encoding(file.out, tags, encoding);
  // The name line this worker may write meets a reader gone away as the
  // run's thread would.
  take_pipe_signal();
  std::unique_lock<std::mutex> locked(queue.lock);
  file.done = true;
  queue.changed.notify_all();
  name_closed_files(queue, locked);
}

void complete_before_failing(void* sink) {
  static_cast<encoder_stream_sink*>(sink)->complete_ended_files();
}

}  // namespace

encoder_stream_sink::encoder_stream_sink(encoder_stream_settings settings)
    : settings_(std::move(settings)), queue_(std::make_unique<encoder_stream_queue>()) {
  queue_->shared = &settings_.shared;
  // One job encodes only the file being read: a few blocks ahead keep its
  // encoder busy, and more would only hold memory.
  queue_->budget = settings_.jobs > 1 ? settings_.queued_bytes
                                      : std::min(settings_.queued_bytes, ONE_JOB_QUEUED_BYTES);
  analyses_.settings = &settings_.analyses;
  analyses_.holds_pcm = true;
  block_.reserve(BLOCK_BYTES);
  // A failure the run meets on its way (a read error, a sheet's track
  // past the pipe's end) leaves the files before it whole.
  wait_before_failing(complete_before_failing, this);
}

encoder_stream_sink::~encoder_stream_sink() {
  wait_before_failing(nullptr, nullptr);
  // Only on the way out of a run that ends otherwise: no encoder is left
  // waiting for frames, nor writing into a file let go, nor a thread
  // naming one. The file taking frames is not among those to be named.
  std::unique_lock<std::mutex> locked(queue_->lock);
  if (file_ && file_->beside) {
    file_->ended = true;
    queue_->changed.notify_all();
    queue_->changed.wait(locked, [&] { return file_->done; });
  }
  for (const auto& file : ended_)
    queue_->changed.wait(locked, [&] { return file->done; });
  queue_->changed.wait(locked, [&] { return !queue_->naming; });
}

frame_sink* encoder_stream_sink::begin_file(std::uint64_t number, bool first) {
  const encoder_stream_settings& s = settings_;
  file_ = std::make_unique<encoder_stream_file>();
  encoder_stream_file& file = *file_;
  file.place = start_named_file(s.shared.namer, s.shared.lines, number);
  file.first = first;
  number_ = number;
  analyses_.begin(number);
  filtered_ = s.shared.deemphasis.of(number);
  if (filtered_) filter_ = start_deemphasis(number, s.shared.deemphasis.dither);
  file.tags = s.tags(number);
  file.queue = queue_.get();
  encoded_file about;
  about.tags = &file.tags;
  about.picture = s.picture;
  start_encoding(file.out, *file.place.folder, file.place.name, file.place.shown, *s.shared.input,
                 s.encoding, about);
  encoder_stream_file* handed = &file;
  const whole_encoding* encoding = &settings_.encoding;
  file.beside = s.workers->run([handed, encoding] { encode_queued(*handed, *encoding); });
  set_output_subject(file.place.shown);
  return this;
}

// Hands the frames gathered to the file's encoder: into its queue, once
// the blocks queued for every file leave room in the budget (or none is
// queued), so that the reader goes on to the next files while the ones
// before it are still encoded.
void encoder_stream_sink::hand_block() {
  if (block_.empty()) return;
  drop_named_files();
  encoder_stream_file& file = *file_;
  if (!file.beside) {
    add_audio(file.out, block_.data(), block_.size());
    block_.clear();
    return;
  }
  encoder_stream_queue& queue = *queue_;
  std::unique_lock<std::mutex> locked(queue.lock);
  queue.changed.wait(locked, [&] {
    return queue.queued_bytes == 0 || queue.queued_bytes + block_.size() <= queue.budget;
  });
  queue.queued_bytes += block_.size();
  file.queued.push_back(std::move(block_));
  queue.changed.notify_all();
  block_ = std::vector<unsigned char>();
  block_.reserve(BLOCK_BYTES);
}

void encoder_stream_sink::take_frame(const unsigned char* frame, std::uint64_t, std::uint64_t) {
  analyses_.frames(frame, 1);
  const std::size_t at = block_.size();
  block_.resize(at + FRAME_BYTES);
  if (settings_.shared.swap_bytes)
    swap_sample_bytes(frame, block_.data() + at, FRAME_BYTES);
  else
    std::memcpy(block_.data() + at, frame, FRAME_BYTES);
  // The analyses took the audio as stored; the file takes it de-emphasised.
  if (filtered_)
    deemphasise(filter_, block_.data() + at, false, block_.data() + at, false, FRAME_BYTES / 4);
  if (block_.size() >= BLOCK_BYTES) hand_block();
}

void encoder_stream_sink::take_silence(std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    block_.insert(block_.end(), FRAME_BYTES, 0);
    if (block_.size() >= BLOCK_BYTES) hand_block();
  }
  analyses_.silence(frames);
}

void encoder_stream_sink::end_file(const file_range& range) {
  std::vector<analysis_tag> tags = analyses_.end(number_, range.input_frames, file_->place.shown);
  if (filtered_) note_clipped(settings_.shared.lines, file_->place.shown, filter_.clipped);
  hand_block();
  encoder_stream_file& file = *file_;
  if (!file.beside) finish_encoding(file.out, tags, settings_.encoding);
  {
    std::unique_lock<std::mutex> locked(queue_->lock);
    queue_->unnamed.push_back(&file);
    if (file.beside) {
      file.analysis_tags = std::move(tags);
      file.ended = true;
      queue_->changed.notify_all();
    } else {
      file.done = true;
      name_closed_files(*queue_, locked);
    }
  }
  ended_.push_back(std::move(file_));
  // The jobs: this file's encoder and those of the files before it.
  while (ended_.size() >= static_cast<std::size_t>(std::max(1, settings_.jobs))) complete_first();
  drop_named_files();
}

// Lets go of the first files once they are under their names.
void encoder_stream_sink::drop_named_files() {
  while (!ended_.empty()) {
    {
      std::lock_guard<std::mutex> locked(queue_->lock);
      if (!ended_.front()->named) return;
    }
    ended_.erase(ended_.begin());
  }
}

// Waits until the first file is under its name, then lets go of it.
void encoder_stream_sink::complete_first() {
  encoder_stream_file& file = *ended_.front();
  {
    std::unique_lock<std::mutex> locked(queue_->lock);
    queue_->changed.wait(locked, [&] { return file.named; });
  }
  ended_.erase(ended_.begin());
}

void encoder_stream_sink::complete_ended_files() {
  if (completing) return;
  while (!ended_.empty()) complete_first();
}

void encoder_stream_sink::end_run() { complete_ended_files(); }
