#include "flac/flac_pieces.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "flac/flac_stitch.h"
#include "base/failure.h"
#include "base/workers.h"

namespace {

struct pending_piece {
  std::vector<unsigned char> pcm;
  flac_piece frames;
  std::uint64_t first_frame = 0;  // its first frame's number in the stream
  bool encoded = false;
};

struct piece_stream {
  explicit piece_stream(worker_pool& pool) : workers(pool), summer(pool) {}
  // The run's workers: `encoders` of them encode the pieces of every
  // stream of the run, so that a file's last pieces are encoded while the
  // first ones of the file after it come, by no more encoders than were
  // asked for between them.
  worker_pool& workers;
  std::size_t encoders = 1;
  int level = 5;
  std::size_t piece_bytes = 0, window = 1;
  unsigned piece_blocks = 0;  // the frames of every piece but the last
  flac_stitch stitch;
  std::mutex lock;
  std::condition_variable changed;
  // The pieces not both stitched and summed yet, in order: the first
  // `stitched` of them are in the stream, the first `summed` in the MD5.
  std::deque<std::shared_ptr<pending_piece>> held;
  std::size_t stitched = 0, summed = 0;
  std::size_t encoding = 0;  // handed to the encoders, not yet back
  // The MD5 of the whole stream is the one step that must see every byte
  // in order: a thread of its own sums it, beside the stitch and the
  // encoders. Without that thread the stitch sums as it goes.
  md5_sum sum;
  worker_group summer;
  bool summed_apart = false;
  bool closing = false, failed = false;
  bool stitching = false;  // a thread is putting the front's pieces into the stream
  std::size_t submitted = 0;
  int error = 0;  // the errno of a failed write, given back to the writer
  std::vector<unsigned char> filling;  // the piece being gathered
};

// Lets go of the pieces at the front that are both stitched and summed.
void drop_done(piece_stream& s) {
  const std::size_t done = std::min(s.stitched, s.summed);
  s.held.erase(s.held.begin(), s.held.begin() + static_cast<std::ptrdiff_t>(done));
  s.stitched -= done;
  s.summed -= done;
}

// Stitches the encoded pieces at the front, in order. One thread at a
// time does it, outside the lock, so that the encoders and the writer go
// on meanwhile; whoever stitches looks again at the front before it stops,
// so no encoded piece waits for a thread that has gone. Called and
// returning with `locked` held.
void stitch_front(piece_stream& s, std::unique_lock<std::mutex>& locked) {
  if (s.stitching) return;
  s.stitching = true;
  const bool summed_apart = s.summed_apart;
  while (s.stitched < s.held.size() && s.held[s.stitched]->encoded) {
    const std::shared_ptr<pending_piece> piece = s.held[s.stitched];
    const bool failed = s.failed;
    locked.unlock();
    const bool added =
        failed || (summed_apart ? add_piece_frames(s.stitch, piece->frames)
                                : add_piece(s.stitch, piece->frames, piece->pcm.data(),
                                            piece->pcm.size()));
    const int error = errno;
    locked.lock();
    if (!added) {
      s.failed = true;
      s.error = error;
    }
    ++s.stitched;
    if (!summed_apart) ++s.summed;
    drop_done(s);
    s.changed.notify_all();
  }
  s.stitching = false;
}

// Encodes one piece of `s` and stitches what is ready. Nothing of `s` is
// touched once its lock is let go here: its closer may then free it.
void encode_one(piece_stream& s, pending_piece& piece) {
  const bool whole = encode_piece(s.level, piece.pcm.data(), piece.pcm.size(), piece.frames) &&
                     number_piece(piece.frames, piece.first_frame);
  const int error = errno;  // ENOMEM: memory refused
  std::unique_lock<std::mutex> locked(s.lock);
  piece.encoded = true;
  if (!whole && !s.failed) s.error = error;
  s.failed |= !whole;
  stitch_front(s, locked);
  --s.encoding;
  s.changed.notify_all();
}

// Sums the audio of each piece in order, as soon as it is handed over.
void sum_waiting(piece_stream& s) {
  std::unique_lock<std::mutex> locked(s.lock);
  for (;;) {
    s.changed.wait(locked, [&] { return s.closing || s.summed < s.held.size(); });
    if (s.summed == s.held.size()) return;
    const std::shared_ptr<pending_piece> piece = s.held[s.summed];
    locked.unlock();
    s.sum.add(piece->pcm.data(), piece->pcm.size());
    locked.lock();
    ++s.summed;
    drop_done(s);
    s.changed.notify_all();
  }
}

// Hands the gathered piece to the encoders, once fewer than the window
// are held. False after a failure.
bool submit(piece_stream& s) {
  auto piece = std::make_shared<pending_piece>();
  piece->pcm.swap(s.filling);
  s.filling.reserve(s.piece_bytes);
  piece->first_frame = std::uint64_t{s.submitted} * s.piece_blocks;
  std::unique_lock<std::mutex> locked(s.lock);
  s.changed.wait(locked, [&] { return s.failed || s.held.size() < s.window; });
  s.held.push_back(piece);
  ++s.submitted;
  ++s.encoding;
  s.changed.notify_all();
  locked.unlock();
  piece_stream* stream = &s;
  // No encoder thread could start: this thread encodes the piece itself.
  if (!s.workers.queue([stream, piece] { encode_one(*stream, *piece); }, s.encoders))
    encode_one(s, *piece);
  locked.lock();
  if (s.failed) errno = s.error;
  return !s.failed;
}

ssize_t gather_pieces(piece_stream& s, const char* bytes, std::size_t count) {
  const auto* pcm = reinterpret_cast<const unsigned char*>(bytes);
  for (std::size_t left = count; left > 0;) {
    const std::size_t step = std::min(left, s.piece_bytes - s.filling.size());
    s.filling.insert(s.filling.end(), pcm, pcm + step);
    pcm += step;
    left -= step;
    if (s.filling.size() == s.piece_bytes && !submit(s)) return -1;
  }
  return static_cast<ssize_t>(count);
}

// The stream's calls come from inside stdio, which an exception must not
// cross (its unwinding may itself need memory that is gone): it ends the
// run here.
ssize_t write_pieces(void* cookie, const char* bytes, std::size_t count) {
  return failing_on_exception(
      [&] { return gather_pieces(*static_cast<piece_stream*>(cookie), bytes, count); });
}

int end_pieces(piece_stream* s) {
  // A FLAC file always holds audio: the last piece, however short.
  bool whole = s->filling.empty() && s->submitted > 0 ? true : submit(*s);
  {
    // Every piece back from the encoders and stitched; the summer is told
    // that no more come.
    std::unique_lock<std::mutex> locked(s->lock);
    s->changed.wait(locked, [&] { return s->encoding == 0 && !s->stitching; });
    s->closing = true;
    s->changed.notify_all();
  }
  if (s->summed_apart) {
    s->summer.wait();
    s->stitch.md5 = s->sum;
  }
  whole = whole && !s->failed && s->held.empty();
  const int error = s->error;
  whole = whole && finish_stitch(s->stitch);
  if (!whole && s->failed) errno = error;
  delete s;
  return whole ? 0 : EOF;
}

int close_pieces(void* cookie) {
  return failing_on_exception([&] { return end_pieces(static_cast<piece_stream*>(cookie)); });
}

}  // namespace

std::FILE* flac_piece_stream(std::FILE* out, int level, const flac_tags& tags,
                             const flac_layout& layout, int jobs, worker_pool& workers) {
  auto s = std::make_unique<piece_stream>(workers);
  s->level = level;
  s->piece_blocks = flac_piece_blocks(level);
  s->piece_bytes = std::size_t{s->piece_blocks} * flac_block_samples(level) * 4;
  const std::size_t encoders = static_cast<std::size_t>(std::max(1, jobs));
  s->encoders = encoders;
  s->window = encoders + 2;
  if (s->piece_bytes == 0 || !start_stitch(s->stitch, out, level, tags, 0, layout))
    return nullptr;
  s->filling.reserve(s->piece_bytes);
  piece_stream* summed = s.get();
  s->summed_apart = s->summer.run([summed] { sum_waiting(*summed); });
  cookie_io_functions_t calls = {};
  calls.write = write_pieces;
  calls.close = close_pieces;
  std::FILE* stream = fopencookie(s.get(), "w", calls);
  if (stream == nullptr) {
    close_pieces(s.release());
    return nullptr;
  }
  s.release();
  return stream;
}
