#include "output/flac_jobs.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "output/flac_file.h"
#include "split/cause.h"
#include "split/failure.h"
#include "split/frames.h"

namespace {

// Blocks of the input read at once, and of the output stream buffer.
constexpr std::size_t BLOCK_BYTES = 20480;

// The files done so far, shared between the encoders and the thread that
// announces them.
struct progress {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<bool> done;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> encoded{0};  // input bytes, all files together
};

// Reads `count` bytes at `offset` from the input, whole; ends the run on a
// read error, or when the input has become shorter than it was.
void read_at(int fd, unsigned char* into, std::size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t got = pread(fd, into, count, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail_read();
    // None at all: the input is shorter than when the split was planned.
    if (got == 0) fail_short_read();
    into += got;
    count -= static_cast<std::size_t>(got);
    offset += got;
  }
}

// Encodes `frames` input frames from `first`: read by position, or from
// an image by a decoder of the job's own, sought to them.
void encode_run(flac_writer* writer, const flac_batch& batch, unsigned char* block,
                std::uint64_t first, std::uint64_t frames, std::atomic<std::uint64_t>& encoded) {
  std::uint64_t left = frames * FRAME_BYTES;
  off_t at = batch.audio_start + static_cast<off_t>(first * FRAME_BYTES);
  std::unique_ptr<audio_decoder> image;
  if (batch.open_image && left > 0) {
    image = batch.open_image();
    image->seek(first * (FRAME_BYTES / 4));
  }
  while (left > 0) {
    const std::size_t step = left < BLOCK_BYTES ? static_cast<std::size_t>(left) : BLOCK_BYTES;
    // An image that gives less than the planning pass found has changed.
    if (image && image->decode(block, step) != step) fail("read fails\n");
    if (!image) read_at(batch.input_fd, block, step, at);
    if (batch.big_endian)
      for (std::size_t i = 0; i < step; i += 2) std::swap(block[i], block[i + 1]);
    if (!add_flac_audio(writer, block, step)) fail_write();
    encoded.fetch_add(step, std::memory_order_relaxed);
    left -= step;
    at += static_cast<off_t>(step);
  }
}

void encode_one(const flac_job& job, const flac_batch& batch, unsigned char* block,
                char* buffer, std::atomic<std::uint64_t>& encoded) {
  set_output_subject(job.shown);
  temporary_file temporary;
  const output_folder& folder = job.folder != nullptr ? *job.folder : *batch.folder;
  std::FILE* out = fdopen(
      create_temporary_output(folder, job.name, job.shown, *batch.input, temporary), "wb");
  if (out == nullptr || std::setvbuf(out, buffer, _IOFBF, BLOCK_BYTES) != 0) fail_write();
  std::uint64_t frames = job.frames + static_cast<std::uint64_t>(batch.silence_frames);
  for (const auto& [first, count] : job.joined) frames += count;
  flac_writer* writer =
      start_flac(out, batch.level, job.tags, frames * (FRAME_BYTES / 4), batch.layout);
  if (writer == nullptr) fail_write();
  encode_run(writer, batch, block, job.first_frame, job.frames, encoded);
  for (const auto& [first, count] : job.joined)
    encode_run(writer, batch, block, first, count, encoded);
  for (int i = 0; i < batch.silence_frames; ++i)
    if (!add_flac_audio(writer, zero_frame(), FRAME_BYTES)) fail_write();
  if (!finish_flac(writer) || std::fclose(out) != 0) fail_write();
  if (batch.before_in_place) batch.before_in_place();
  put_output_in_place(temporary, job.name, job.shown, batch.no_clobber);
}

void encoder_thread(const std::vector<flac_job>& files, const flac_batch& batch,
                    progress& shared) {
  // An exception would end the process without a word from this thread.
  try {
    std::vector<unsigned char> block(BLOCK_BYTES);
    std::vector<char> buffer(BLOCK_BYTES);
    for (std::size_t i; (i = shared.next++) < files.size();) {
      encode_one(files[i], batch, block.data(), buffer.data(), shared.encoded);
      std::lock_guard<std::mutex> locked(shared.lock);
      shared.done[i] = true;
      shared.changed.notify_all();
    }
  } catch (const std::exception& error) {
    fail_on_exception(error);
  }
}

// Starts up to `wanted` encoders; as many as the system lets start (a
// limit on processes or on memory may refuse some).
std::vector<std::thread> start_encoders(std::size_t wanted, const std::vector<flac_job>& files,
                                        const flac_batch& batch, progress& shared) {
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  // The encoders never take the cleanup signals: this thread's handler
  // removes every temporary file, so they start with the signals blocked.
  sigset_t before;
  block_cleanup_signals(before);
  try {
    for (std::size_t i = 0; i < wanted; ++i)
      threads.emplace_back(encoder_thread, std::cref(files), std::cref(batch), std::ref(shared));
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return threads;
}

}  // namespace

void encode_flac_files(const std::vector<flac_job>& files, const flac_batch& batch,
                       const std::function<void(std::size_t)>& completed) {
  progress shared;
  shared.done.assign(files.size(), false);
  const std::size_t encoders =
      std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(batch.jobs),
                                                     files.size()));
  std::vector<std::thread> threads = start_encoders(encoders, files, batch, shared);
  // When no encoder could start, this thread encodes every file itself,
  // then announces them: slower, but the run still does its work.
  if (threads.empty()) encoder_thread(files, batch, shared);
  for (std::size_t i = 0; i < files.size(); ++i) {
    {
      std::unique_lock<std::mutex> locked(shared.lock);
      const auto file_done = [&] { return shared.done[i]; };
      if (!batch.waiting) shared.changed.wait(locked, file_done);
      while (batch.waiting &&
             !shared.changed.wait_for(locked, std::chrono::milliseconds(100), file_done)) {
        locked.unlock();
        batch.waiting(shared.encoded.load(), i);
        locked.lock();
      }
    }
    completed(i);
  }
  for (std::thread& thread : threads) thread.join();
}
