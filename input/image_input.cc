#include "input/image_input.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "input/input_formats.h"
#include "base/md5.h"
#include "base/failure.h"
#include "base/workers.h"

namespace {

// The plan's source past the decoded start: zeros, as long as the image.
std::size_t plan_zeros(void* state, unsigned char* into, std::size_t count) {
  std::uint64_t& left = *static_cast<std::uint64_t*>(state);
  const std::size_t step = left < count ? static_cast<std::size_t>(left) : count;
  std::memset(into, 0, step);
  left -= step;
  return step;
}

using image_opener_fn = std::function<std::unique_ptr<audio_decoder>(bool own_md5)>;

// Decoded blocks on their way from the checker's decoder to its MD5 sum,
// which runs on a thread of its own so that the two take no longer than
// the decode alone.
struct block_queue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<unsigned char>> blocks;
  std::vector<std::vector<unsigned char>> spare;  // summed, for reuse
  bool ended = false;
};

constexpr std::size_t CHECK_BLOCK_BYTES = 1 << 18;
constexpr std::size_t CHECK_BLOCKS_HELD = 16;

void sum_blocks(block_queue& queue, unsigned char digest[16]) {
  md5_sum sum;
  for (;;) {
    std::vector<unsigned char> block;
    {
      std::unique_lock<std::mutex> locked(queue.lock);
      queue.changed.wait(locked, [&] { return queue.ended || !queue.blocks.empty(); });
      if (queue.blocks.empty()) break;
      block = std::move(queue.blocks.front());
      queue.blocks.pop_front();
    }
    sum.add(block.data(), block.size());
    std::lock_guard<std::mutex> locked(queue.lock);
    queue.spare.push_back(std::move(block));
    queue.changed.notify_all();
  }
  sum.finish(digest);
}

// Decodes the whole image and sums it on the calling thread alone.
void decode_and_sum(audio_decoder& whole, unsigned char digest[16]) {
  md5_sum sum;
  std::vector<unsigned char> block(CHECK_BLOCK_BYTES);
  for (std::size_t got = CHECK_BLOCK_BYTES; got == CHECK_BLOCK_BYTES;) {
    got = whole.decode(block.data(), block.size());
    sum.add(block.data(), got);
  }
  sum.finish(digest);
}

// Decodes the whole image, which checks it, and sums nothing.
void decode_only(audio_decoder& whole) {
  std::vector<unsigned char> block(CHECK_BLOCK_BYTES);
  while (whole.decode(block.data(), block.size()) == CHECK_BLOCK_BYTES) {
  }
}

// One decode from the first sample to the end, which checks the CRCs and
// the length, summed against the MD5 when the image stores one; a fault
// ends the run with the message it gives. The sum runs on a thread of its
// own where one can start.
void check_from_start(const image_opener_fn& opener, worker_pool& workers) {
  std::unique_ptr<audio_decoder> whole = opener(false);
  unsigned char stored[16];
  if (!whole->stored_md5(stored)) {
    decode_only(*whole);
    return;
  }
  block_queue queue;
  unsigned char computed[16];
  worker_group summer(workers);
  const bool summed_apart = summer.run([&] { sum_blocks(queue, computed); });
  for (bool more = summed_apart; more;) {
    // Blocks go round between the two threads, so that no new memory is
    // touched block after block.
    std::vector<unsigned char> block;
    {
      std::unique_lock<std::mutex> locked(queue.lock);
      queue.changed.wait(locked, [&] { return queue.blocks.size() < CHECK_BLOCKS_HELD; });
      if (!queue.spare.empty()) {
        block = std::move(queue.spare.back());
        queue.spare.pop_back();
      }
    }
    block.resize(CHECK_BLOCK_BYTES);
    block.resize(whole->decode(block.data(), block.size()));
    more = block.size() == CHECK_BLOCK_BYTES;
    std::lock_guard<std::mutex> locked(queue.lock);
    queue.blocks.push_back(std::move(block));
    queue.ended = !more;
    queue.changed.notify_all();
  }
  if (summed_apart) summer.wait();
  else decode_and_sum(*whole, computed);
  if (std::memcmp(stored, computed, 16) != 0) whole->refuse_md5();
}

// The check in chunks: consecutive runs of the image's samples, decoded
// several at once by decoders of their own that seek to them, and summed
// in order. The length is a multiple of FLAC's usual block sizes (4096,
// 1152, 4608), so that chunks mostly begin on a frame's edge, and longer
// than any frame or WavPack block can be.
constexpr std::uint64_t CHUNK_PAIRS = 4096 * 9 * 14;  // 516,096 pairs, about 2 MiB
// Buffers decoded or being decoded at once, reused: the memory is bounded.
// Those summed are kept for the jobs, which read the image close behind
// the check, until a decoder needs one again.
constexpr std::size_t CHUNK_BUFFERS = 12;
constexpr std::uint64_t CHUNK_BYTES = CHUNK_PAIRS * 4;

// What a chunk's decoder throws in place of ending the run on a fault: the
// chunks before it may hold an earlier one, and the fault's message is
// the one a decode from the start gives, which the check then runs.
struct chunk_fault {};

struct chunk_queue {
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t total = 0;   // sample pairs in the image
  std::uint64_t count = 0;   // chunks
  std::uint64_t next = 0;    // the next chunk for a decoder
  std::uint64_t faulted = UINT64_MAX;  // the first chunk whose decode met a fault
  std::map<std::uint64_t, std::vector<unsigned char>> decoded;  // waiting for their sum
  std::vector<std::vector<unsigned char>> spare;  // summed, for reuse
  std::size_t buffers = 0;  // made so far
  bool stop = false;
  // The chunks summed, whole and in sequence, kept for the jobs to copy
  // from (each with the jobs copying from it now), lowest first given
  // back for reuse; and whether the chunks come at all (false once the
  // check has given up on them, or never ran in chunks).
  struct kept_chunk {
    std::vector<unsigned char> pcm;
    int copying = 0;
    std::size_t copied = 0;  // bytes, by all copies together
  };
  std::map<std::uint64_t, kept_chunk> kept;
  std::uint64_t summed = 0;  // chunks
  bool coming = false;
  // The jobs read the image in order, close behind one another: what is
  // behind every copy being made and the latest one begun is given back.
  std::multiset<std::uint64_t> copies;  // the first chunk of each copy being made
  std::uint64_t latest_copy = 0;
  // When a job last asked; before the first, a while is given for the
  // encoders to begin.
  std::chrono::steady_clock::time_point asked =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
};

// Gives back the kept chunks the jobs have gone well past, what lies
// between the files being read by none: not those just behind the latest
// copy, which an encoder that took its piece a moment before the others
// may still ask for. Under the queue's lock.
constexpr std::uint64_t CHUNKS_BEHIND = 3;
void drop_behind_copies(chunk_queue& queue) {
  const std::uint64_t behind =
      queue.copies.empty() ? queue.latest_copy : std::min(*queue.copies.begin(), queue.latest_copy);
  while (!queue.kept.empty() && queue.kept.begin()->first + CHUNKS_BEHIND < behind &&
         queue.kept.begin()->second.copying == 0) {
    queue.spare.push_back(std::move(queue.kept.begin()->second.pcm));
    queue.kept.erase(queue.kept.begin());
  }
}

// The lowest kept chunk no job is copying from, given back for reuse;
// false when there is none. Under the queue's lock.
bool reuse_kept(chunk_queue& queue) {
  for (auto each = queue.kept.begin(); each != queue.kept.end(); ++each) {
    if (each->second.copying != 0) continue;
    queue.spare.push_back(std::move(each->second.pcm));
    queue.kept.erase(each);
    return true;
  }
  return false;
}

// The next chunk and a buffer for it; false when there is none to take.
bool take_chunk(chunk_queue& queue, std::uint64_t& index, std::vector<unsigned char>& buffer) {
  std::unique_lock<std::mutex> locked(queue.lock);
  const auto ready = [&] {
    return queue.stop || queue.next >= queue.count || queue.next > queue.faulted ||
           !queue.spare.empty() || queue.buffers < CHUNK_BUFFERS;
  };
  // With every buffer kept for the jobs, the check waits for them to go
  // past one, but never on jobs that have stopped asking (their files
  // wait to be named, which waits for the check): then it takes the
  // lowest, which they decode themselves when they come to it.
  const auto idle = std::chrono::milliseconds(20);
  while (!ready() && !queue.changed.wait_for(locked, idle, ready))
    if (std::chrono::steady_clock::now() - queue.asked >= idle && reuse_kept(queue)) break;
  if (queue.stop || queue.next >= queue.count || queue.next > queue.faulted) return false;
  if (queue.spare.empty()) {
    ++queue.buffers;
  } else {
    buffer = std::move(queue.spare.back());
    queue.spare.pop_back();
  }
  index = queue.next++;
  return true;
}

// Decodes chunk `index` into `buffer`; false on a fault. A decoder that
// met one is dropped, and one that has reached the end of the stream.
bool decode_chunk(const chunk_queue& queue, const image_opener_fn& opener,
                  std::unique_ptr<audio_decoder>& decoder, std::uint64_t index,
                  std::vector<unsigned char>& buffer) {
  const std::uint64_t first = index * CHUNK_PAIRS;
  const bool last = index + 1 == queue.count;
  buffer.resize(static_cast<std::size_t>(std::min(CHUNK_PAIRS, queue.total - first) * 4));
  try {
    if (index == 0 || !decoder) {
      decoder = opener(false);
      decoder->before_fault = [] { throw chunk_fault(); };
    }
    // From the chunk before's last sample on: the frame that holds it is
    // decoded within the seek, where a decoder reports no fault, but that
    // chunk's decoder has decoded it whole. Every frame that holds this
    // chunk's samples is then decoded whole after the seek.
    unsigned char probe[4];
    if (index > 0) {
      decoder->seek(first - 1);
      if (decoder->decode(probe, sizeof probe) != sizeof probe) throw chunk_fault();
    }
    if (decoder->decode(buffer.data(), buffer.size()) != buffer.size()) throw chunk_fault();
    // The last chunk reads on to the end, where the decoder checks the
    // stream's length: no more audio than STREAMINFO states.
    if (last && decoder->decode(probe, sizeof probe) != 0) throw chunk_fault();
    if (last) decoder.reset();
    return true;
  } catch (const chunk_fault&) {
    decoder.reset();
    return false;
  }
}

void decode_chunks(chunk_queue& queue, const image_opener_fn& opener) {
  std::unique_ptr<audio_decoder> decoder;
  std::uint64_t index = 0;
  for (std::vector<unsigned char> buffer; take_chunk(queue, index, buffer);) {
    const bool whole = decode_chunk(queue, opener, decoder, index, buffer);
    std::lock_guard<std::mutex> locked(queue.lock);
    if (whole) queue.decoded.emplace(index, std::move(buffer));
    else queue.faulted = std::min(queue.faulted, index);
    buffer = std::vector<unsigned char>();
    queue.changed.notify_all();
  }
}

// Sums the chunks in order (unless `digest` is null: an image without an
// MD5 needs none); false when one met a fault before the end.
bool sum_chunks(chunk_queue& queue, unsigned char* digest) {
  md5_sum sum;
  for (std::uint64_t i = 0; i < queue.count; ++i) {
    std::vector<unsigned char> chunk;
    {
      std::unique_lock<std::mutex> locked(queue.lock);
      queue.changed.wait(locked,
                         [&] { return queue.faulted == i || queue.decoded.count(i) != 0; });
      if (queue.decoded.count(i) == 0) return false;
      chunk = std::move(queue.decoded[i]);
      queue.decoded.erase(i);
    }
    if (digest != nullptr) sum.add(chunk.data(), chunk.size());
    std::lock_guard<std::mutex> locked(queue.lock);
    queue.kept[i].pcm = std::move(chunk);
    queue.summed = i + 1;
    queue.changed.notify_all();
  }
  if (digest != nullptr) sum.finish(digest);
  return true;
}

// The check in chunks; false when it can't tell the image whole, and a
// decode from the start must: a chunk met a fault (the first fault in the
// stream gives the message), or the sum does not match.
bool check_in_chunks(chunk_queue& queue, const image_opener_fn& opener, int decoders,
                     worker_pool& workers) {
  std::unique_ptr<audio_decoder> head = opener(false);
  unsigned char stored[16], computed[16];
  const bool have_md5 = head->stored_md5(stored);
  // Without a decoder that tells a frame out of sequence, only the MD5
  // would show audio that a seek placed differently, or the blocks'
  // headers, read in order before any chunk.
  if (!format_row(head->format)->frames_in_sequence && !have_md5 &&
      !head->blocks_in_sequence())
    return false;
  head.reset();
  // Up to `decoders` of them, as many as the system lets start.
  worker_group threads(workers);
  for (int i = 0; i < decoders; ++i)
    if (!threads.run([&] { decode_chunks(queue, opener); })) break;
  if (threads.started() == 0) return false;
  bool whole = sum_chunks(queue, have_md5 ? computed : nullptr);
  whole = whole && (!have_md5 || std::memcmp(stored, computed, 16) == 0);
  {
    std::lock_guard<std::mutex> locked(queue.lock);
    queue.stop = true;
    queue.changed.notify_all();
  }
  threads.wait();
  return whole;
}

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
  std::uint64_t zeros_left = 0;  // what the plan still reads
  // The check's chunks, which the jobs copy from as the check goes.
  chunk_queue chunks;
  // A silence run's pass over the decoded image: the reader's own source,
  // which checks the image as it goes.
  std::size_t (*pass_decode)(void*, unsigned char*, std::size_t) = nullptr;
  void* pass_decoder = nullptr;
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

// The pass's source: the image decoded from its start. Once it has given
// the whole image, which its checks passed, the image counts as checked.
std::size_t image_batch::pass_over_image(void* shared_state, unsigned char* into, std::size_t count) {
  auto* state = static_cast<shared*>(shared_state);
  const std::size_t got = state->pass_decode(state->pass_decoder, into, count);
  if (got < count) {
    std::lock_guard<std::mutex> locked(state->lock);
    state->checked = true;
    state->changed.notify_all();
  }
  return got;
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
    // does.
    state_->pass_decode = reader.decode;
    state_->pass_decoder = reader.decoder;
    reader.decode = pass_over_image;
    reader.decoder = state_.get();
    state_->checked = false;
    return;
  }
  const std::uint64_t bytes = decoder.facts.total_samples * 4;
  if (bytes == 0 || reader.filled > bytes) return;
  state_->zeros_left = bytes - reader.filled;
  state_->chunks.total = decoder.facts.total_samples;
  state_->chunks.count = (state_->chunks.total + CHUNK_PAIRS - 1) / CHUNK_PAIRS;
  state_->chunks.coming = true;
  reader.decode = plan_zeros;
  reader.decoder = &state_->zeros_left;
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
  chunk_queue& queue = state_->chunks;
  const std::uint64_t first = at / CHUNK_BYTES;
  const std::uint64_t end = (at + count + CHUNK_BYTES - 1) / CHUNK_BYTES;
  std::unique_lock<std::mutex> locked(queue.lock);
  if (count == 0 || at + count > queue.total * 4) return false;
  // Each chunk of the range kept, or coming soon enough to wait for: no
  // further than the buffers reach past the chunk the decoders take next.
  const auto here = [&](std::uint64_t i) { return queue.kept.count(i) != 0; };
  const auto may_come = [&](std::uint64_t i) {
    return queue.coming && i < queue.faulted && i >= queue.summed &&
           i < queue.next + CHUNK_BUFFERS;
  };
  queue.asked = std::chrono::steady_clock::now();
  queue.latest_copy = first;
  const auto copy = queue.copies.insert(first);
  const auto done = [&] {
    queue.copies.erase(copy);
    queue.asked = std::chrono::steady_clock::now();
    drop_behind_copies(queue);
    queue.changed.notify_all();
  };
  // The chunks copied from, held (none is given back while a copy is
  // made from it), so that the copying needs no lock.
  std::vector<std::map<std::uint64_t, chunk_queue::kept_chunk>::iterator> held;
  for (std::uint64_t i = first; i < end; ++i) {
    queue.changed.wait(locked, [&] { return here(i) || !may_come(i); });
    if (!here(i)) {
      for (const auto& chunk : held) --chunk->second.copying;
      done();
      return false;
    }
    held.push_back(queue.kept.find(i));
    ++held.back()->second.copying;
  }
  locked.unlock();
  const auto overlap = [&](std::uint64_t i, std::uint64_t& from, std::uint64_t& to) {
    from = std::max(at, i * CHUNK_BYTES);
    to = std::min(at + count, (i + 1) * CHUNK_BYTES);
  };
  for (const auto& chunk : held) {
    std::uint64_t from, to;
    overlap(chunk->first, from, to);
    std::memcpy(into + (from - at), chunk->second.pcm.data() + (from - chunk->first * CHUNK_BYTES),
                static_cast<std::size_t>(to - from));
  }
  locked.lock();
  // A chunk copied whole is given back at once: the jobs read each part
  // of the image once.
  for (const auto& chunk : held) {
    std::uint64_t from, to;
    overlap(chunk->first, from, to);
    --chunk->second.copying;
    chunk->second.copied += static_cast<std::size_t>(to - from);
    if (chunk->second.copying == 0 && chunk->second.copied >= chunk->second.pcm.size()) {
      queue.spare.push_back(std::move(chunk->second.pcm));
      queue.kept.erase(chunk);
    }
  }
  done();
  return true;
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
