#include "flac/flac_head_start.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "flac/flac_file.h"
#include "flac/flac_job_audio.h"
#include "base/cd_audio.h"
#include "base/failure.h"
#include "base/workers.h"

// The pieces encoded ahead of a plan are held until the files can be
// named: at most this many bytes of them, each piece being encoded counted
// at its audio's size.
constexpr std::size_t HEAD_START_BYTES = std::size_t{16} << 20;
// Pieces waiting to be begun ahead: a piece of silence-free music encodes
// to no less than about a tenth of its audio, so the budget never holds
// more than this many.
constexpr std::size_t MOST_WAITING_AHEAD = 256;

struct flac_head_start::state {
  explicit state(const flac_batch& of) : batch(&of), threads(*of.workers) {}
  const flac_batch* batch = nullptr;
  std::uint64_t piece_bytes = 0;
  unsigned piece_blocks = 0;
  // The file being planned and its next piece to take; known only to the
  // planning thread.
  std::size_t file = SIZE_MAX, next_piece = 0;
  bool full = false;  // no more pieces are taken
  struct task {
    std::size_t file, piece;
    std::vector<audio_run> runs;  // the file's, as far as the piece reaches
    job_deemphasis deemphasis;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<task> tasks;
  std::vector<early_piece> done;
  std::size_t held = 0;  // bytes of `done`, and of the pieces being encoded
  std::size_t busy = 0;  // pieces being encoded
  bool stopping = false;
  worker_group threads;
};

namespace {

void encode_ahead(flac_head_start::state& s) {
  std::unique_lock<std::mutex> locked(s.lock);
  for (;;) {
    // A piece is begun only while the budget holds its audio too.
    s.changed.wait(locked, [&] {
      return s.stopping || (!s.tasks.empty() && s.held + s.piece_bytes <= HEAD_START_BYTES);
    });
    if (s.stopping) return;
    const flac_head_start::state::task task = std::move(s.tasks.front());
    s.tasks.pop_front();
    s.held += static_cast<std::size_t>(s.piece_bytes);
    ++s.busy;
    locked.unlock();
    std::vector<unsigned char> pcm(static_cast<std::size_t>(s.piece_bytes));
    read_audio(task.runs, *s.batch, task.piece * s.piece_bytes, pcm.size(), pcm.data());
    early_piece made;
    made.file = task.file;
    made.piece = task.piece;
    made.fingerprint = fingerprint_of(pcm);
    // Its clipped samples are counted when it is read again for the MD5.
    deemphasise_read(task.runs, *s.batch, task.deemphasis, task.piece * s.piece_bytes, pcm.data(),
                     pcm.size(), UINT64_MAX);
    if (!encode_piece(s.batch->level, pcm.data(), pcm.size(), made.frames) ||
        !number_piece(made.frames, task.piece * std::uint64_t{s.piece_blocks}))
      fail_write();
    const std::size_t kept = made.frames.bytes.size();
    locked.lock();
    s.held = s.held - pcm.size() + kept;
    s.done.push_back(std::move(made));
    --s.busy;
    s.changed.notify_all();
  }
}

// Starts the threads: one fewer than the jobs, as the planning pass goes
// on beside them. False when none could start.
bool start_ahead(flac_head_start::state& s) {
  const int wanted = std::max(1, s.batch->jobs - 1);
  for (int i = 0; i < wanted; ++i)
    if (!s.threads.run([&s] { encode_ahead(s); })) break;
  return s.threads.started() > 0;
}

// Hands piece `s.next_piece` of the file being planned to the threads,
// started with the first; false once the budget is spent, or none could
// start (no piece is offered after a false).
bool take_ahead(flac_head_start::state& s,
                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs,
                job_deemphasis deemphasis) {
  if (s.threads.started() == 0 && !start_ahead(s)) return false;
  flac_head_start::state::task task{s.file, s.next_piece, {}, deemphasis};
  for (const auto& [first, count] : runs) task.runs.push_back({first, count, false});
  std::lock_guard<std::mutex> locked(s.lock);
  // More waiting than the budget could ever hold would only be dropped.
  if (s.held + s.piece_bytes > HEAD_START_BYTES || s.tasks.size() >= MOST_WAITING_AHEAD)
    return false;
  s.tasks.push_back(std::move(task));
  s.changed.notify_one();
  return true;
}

}  // namespace

flac_head_start::flac_head_start(const flac_batch& batch, bool ahead)
    : state_(std::make_unique<state>(batch)) {
  state_->piece_blocks = flac_piece_blocks(batch.level);
  state_->piece_bytes = std::uint64_t{state_->piece_blocks} * flac_block_samples(batch.level) * 4;
  // One encoder leaves nothing to take ahead: it would only wait for the
  // plan's end with the rest.
  state_->full = !ahead || batch.jobs <= 1;
}

flac_head_start::~flac_head_start() { finish(); }

void flac_head_start::planned(std::size_t file,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs,
                              std::uint64_t frames, job_deemphasis deemphasis) {
  state& s = *state_;
  if (s.full) return;
  if (file != s.file) {
    s.file = file;
    s.next_piece = 0;
  }
  // Strictly past the piece's end: the file goes on after it, so the piece
  // is whole and not the file's last, whatever comes.
  while (frames * FRAME_BYTES > (s.next_piece + 1) * s.piece_bytes) {
    if (!take_ahead(s, runs, deemphasis)) {
      s.full = true;
      return;
    }
    ++s.next_piece;
  }
}

std::vector<early_piece> flac_head_start::finish(bool every_piece_taken) {
  state& s = *state_;
  s.full = true;
  {
    // The pieces no thread has begun are left to the encoders, unless all
    // are asked for (as far as the budget goes).
    std::unique_lock<std::mutex> locked(s.lock);
    if (every_piece_taken)
      s.changed.wait(locked, [&] {
        return s.busy == 0 && (s.tasks.empty() || s.held + s.piece_bytes > HEAD_START_BYTES);
      });
    s.stopping = true;
    s.tasks.clear();
    s.changed.notify_all();
  }
  s.threads.wait();
  return std::move(s.done);
}
