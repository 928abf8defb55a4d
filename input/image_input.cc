#include "input/image_input.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/workers.h"
#include "input/image_check.h"

namespace {

// The plan's source past the decoded start: zeros, as long as the image.
struct plan_zeros : ring_source {
  std::uint64_t left = 0;
  std::size_t decode(unsigned char* into, std::size_t count) override {
    const std::size_t step = left < count ? static_cast<std::size_t>(left) : count;
    std::memset(into, 0, step);
    left -= step;
    return step;
  }
};

}  // namespace

struct image_batch::shared {
  explicit shared(worker_pool& pool) : workers(pool), checker(pool) {}
  std::function<std::unique_ptr<audio_decoder>(bool own_md5)> opener;
  int decoders = 1;  // threads that decode the check's chunks
  worker_pool& workers;
  worker_group checker;
  std::mutex lock;
  std::condition_variable changed;
  bool checked = true;  // no check running
  plan_zeros zeros;  // what the plan reads at a sheet
  // The check's chunks, which the jobs copy from as the check goes.
  chunk_queue chunks;
};

// Checks the whole image (CRCs, length, MD5) in chunks at once; where that
// can't tell it whole, one decode from the start finds the fault and ends
// the run with its message. Then the jobs' faults, if any, are reported.
void image_batch::check_whole_image(shared* state) {
  const bool whole = check_in_chunks(state->chunks, state->opener, state->decoders, state->workers);
  {
    // What was not kept will not come: the jobs decode it themselves.
    std::lock_guard<std::mutex> locked(state->chunks.lock);
    state->chunks.coming = false;
    state->chunks.changed.notify_all();
  }
  if (!whole) check_from_start(state->opener, state->workers);
  std::lock_guard<std::mutex> locked(state->lock);
  state->checked = true;
  state->changed.notify_all();
}

image_batch::image_batch(frame_reader& reader, audio_decoder& decoder, bool sheet_layout,
                         std::function<std::unique_ptr<audio_decoder>(bool own_md5)> opener,
                         int jobs, worker_pool& workers)
    : state_(std::make_unique<shared>(workers)) {
  state_->opener = std::move(opener);
  // Enough decoders to keep the encoders busy, which take the audio from
  // them.
  state_->decoders = std::max(1, std::min(4, jobs / 3));
  if (reader.input_ended) return;
  if (!sheet_layout) {
    // A silence run's pieces encoded ahead are decoded behind its pass,
    // which meets any fault in them first; a job's seek may still fail on
    // damage past the pass. Its fault waits for the pass's verdict, so
    // that the run ends with the first fault in the stream, as the dry run
    // does. Once the pass has decoded the whole image, which its checks
    // passed, the image counts as checked.
    shared* state = state_.get();
    decoder.after_end = [state] {
      std::lock_guard<std::mutex> locked(state->lock);
      state->checked = true;
      state->changed.notify_all();
    };
    state_->checked = false;
    return;
  }
  const std::uint64_t bytes = decoder.facts.total_samples * 4;
  if (bytes == 0 || reader.filled > bytes) return;
  state_->zeros.left = bytes - reader.filled;
  state_->chunks.total = decoder.facts.total_samples;
  state_->chunks.count = (state_->chunks.total + CHUNK_PAIRS - 1) / CHUNK_PAIRS;
  state_->chunks.coming = true;
  reader.source = &state_->zeros;
  state_->checked = false;
  shared* state = state_.get();
  // With no thread to be had (a limit on processes), the run's own thread
  // checks the image, before the encoders begin, and keeps nothing for
  // them.
  if (!state_->checker.run([state] { check_whole_image(state); })) {
    check_whole_image(state);
    std::lock_guard<std::mutex> locked(state->chunks.lock);
    state->chunks.kept.clear();
  }
}

bool image_batch::shares_decoded() const {
  std::lock_guard<std::mutex> locked(state_->chunks.lock);
  return state_->chunks.coming || !state_->chunks.kept.empty();
}
bool image_batch::read_decoded(std::uint64_t at, unsigned char* into, std::size_t count) {
  return copy_from_chunks(state_->chunks, at, into, count);
}

image_batch::~image_batch() { state_->checker.wait(); }

std::function<std::unique_ptr<audio_decoder>()> image_batch::job_opener() {
  shared* state = state_.get();
  return [state] {
    // A job seeks, after which no decoder sums the audio.
    std::unique_ptr<audio_decoder> decoder = state->opener(false);
    decoder->before_fault = [state] {
      std::unique_lock<std::mutex> locked(state->lock);
      state->changed.wait(locked, [state] { return state->checked; });
    };
    return decoder;
  };
}

std::function<void()> image_batch::check_waiter() {
  shared* state = state_.get();
  return [state] {
    std::unique_lock<std::mutex> locked(state->lock);
    state->changed.wait(locked, [state] { return state->checked; });
  };
}

void image_batch::finish() { state_->checker.wait(); }
