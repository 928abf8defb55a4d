#include "input/image_check.h"

#include <algorithm>
#include <cstring>

#include "base/md5.h"
#include "input/input_formats.h"

namespace {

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

}  // namespace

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

namespace {

// What a chunk's decoder throws in place of ending the run on a fault: the
// chunks before it may hold an earlier one, and the fault's message is
// the one a decode from the start gives, which the check then runs.
struct chunk_fault {};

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

}  // namespace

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

bool copy_from_chunks(chunk_queue& queue, std::uint64_t at, unsigned char* into,
                      std::size_t count) {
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
