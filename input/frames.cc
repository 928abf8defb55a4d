#include "input/frames.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/cause.h"
#include "base/failure.h"

static const unsigned char ZERO_FRAME[FRAME_BYTES] = {};

const unsigned char* zero_frame() { return ZERO_FRAME; }

bool start_reading(frame_reader& reader, int fd, std::size_t block_bytes) {
  reader = frame_reader();
  reader.fd = fd;
  reader.block_bytes = block_bytes;
  reader.ring_bytes = RING_BLOCKS * block_bytes;
  const std::size_t ring_bytes = reader.ring_bytes;
  struct stat input;
  const bool known = fstat(fd, &input) == 0;
  reader.regular_file = known && S_ISREG(input.st_mode);
  // A pipe holds 64 KiB unless asked for more: its writer would stop at
  // each quarter of a large block, and every block would take several
  // reads and as many switches between the two. Four large blocks let both
  // sides move whole blocks; where the system allows less, the pipe stays
  // as it is.
  if (known && S_ISFIFO(input.st_mode) && block_bytes > PLAIN_BLOCK_BYTES)
    fcntl(fd, F_SETPIPE_SZ, static_cast<int>(4 * block_bytes));
  // One piece of shared memory, seen at two addresses in a row: mremap
  // with no old size maps the same pages again. (A memfd would do it too,
  // but as a file it is held to the file-size limit.)
  void* place = mmap(nullptr, 2 * ring_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (place == MAP_FAILED) return false;
  auto* base = static_cast<unsigned char*>(place);
  const bool mapped =
      mmap(base, ring_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1,
           0) != MAP_FAILED &&
      mremap(base, 0, ring_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, base + ring_bytes) !=
          MAP_FAILED;
  if (!mapped) {
    munmap(place, 2 * ring_bytes);
    return false;
  }
  reader.ring = base;
  return true;
}

void stop_reading(frame_reader& reader) {
  if (reader.ring != nullptr) munmap(reader.ring, 2 * reader.ring_bytes);
  reader.ring = nullptr;
}

const unsigned char* ring_at(const frame_reader& reader, std::uint64_t offset) {
  return reader.ring + offset % reader.ring_bytes;
}

// A regular file gave `got` bytes of a block at `into`, less than the
// block: that is its end, which one more read of a whole block confirms
// (as a stream would). Should the file have grown meanwhile, what does not
// fit the block is given back. Gives the bytes now in the block.
static std::size_t confirm_end(frame_reader& reader, unsigned char* into, std::size_t got) {
  const std::size_t block = reader.block_bytes;
  unsigned char small[PLAIN_BLOCK_BYTES];
  std::unique_ptr<unsigned char[]> large;
  if (block > sizeof small) large.reset(new unsigned char[block]);
  unsigned char* more = large ? large.get() : small;
  ssize_t extra;
  do extra = read(reader.fd, more, block);
  while (extra < 0 && errno == EINTR);
  if (extra < 0) fail_read();
  const std::size_t room = block - got;
  const std::size_t kept =
      static_cast<std::size_t>(extra) < room ? static_cast<std::size_t>(extra) : room;
  std::memcpy(into + got, more, kept);
  if (static_cast<std::size_t>(extra) > kept)
    lseek(reader.fd, -static_cast<off_t>(static_cast<std::size_t>(extra) - kept), SEEK_CUR);
  return got + kept;
}

// Reads the next block into its place in the ring, whole unless the input
// ends first; false when nothing more came.
static bool refill(frame_reader& reader) {
  if (reader.input_ended) return false;
  if (reader.before_refill != nullptr) reader.before_refill(reader.refill_watcher, reader.filled);
  const std::size_t block = reader.block_bytes;
  unsigned char* into = reader.ring + reader.filled % reader.ring_bytes;
  std::size_t got = 0;
  if (reader.source != nullptr) got = reader.source->decode(into, block);
  while (reader.source == nullptr && got < block) {
    const ssize_t step = read(reader.fd, into + got, block - got);
    if (step < 0 && errno == EINTR) continue;
    // An I/O error would otherwise pass for a complete run with audio lost.
    if (step < 0) fail_read();
    if (step == 0) break;
    got += static_cast<std::size_t>(step);
    if (reader.regular_file && got < block) {
      got = confirm_end(reader, into, got);
      break;
    }
  }
  reader.input_ended = got < block;
  reader.filled += got;
  if (reader.on_blocks != nullptr && --reader.blocks_to_tick == 0) reader.on_blocks(reader);
  return got != 0;
}

// Makes sure `count` bytes are ready after `consumed`; false when the
// input ends first.
static bool have_ready(frame_reader& reader, std::size_t count) {
  while (reader.filled - reader.consumed < count)
    if (!refill(reader)) return false;
  return true;
}

bool take_bytes(frame_reader& reader, unsigned char* into, std::size_t count) {
  if (!have_ready(reader, count)) return false;
  std::memcpy(into, ring_at(reader, reader.consumed), count);
  reader.consumed += count;
  return true;
}

std::size_t peek_start(frame_reader& reader, unsigned char* into, std::size_t count) {
  // A regular file is looked at by position and read as before; a pipe's
  // bytes go into the ring, no more than asked for, so that a writer that
  // waits for the first name line after its first bytes is not kept
  // waiting for a whole block.
  if (reader.regular_file) {
    const off_t at = lseek(reader.fd, 0, SEEK_CUR);
    std::size_t got = 0;
    while (at >= 0 && got < count) {
      const ssize_t step = pread(reader.fd, into + got, count - got, at + static_cast<off_t>(got));
      if (step < 0 && errno == EINTR) continue;
      if (step < 0) fail("read fails\n");
      if (step == 0) break;
      got += static_cast<std::size_t>(step);
    }
    return got;
  }
  while (reader.filled < count && !reader.input_ended) {
    const ssize_t step = read(reader.fd, reader.ring + reader.filled, count - reader.filled);
    if (step < 0 && errno == EINTR) continue;
    if (step < 0) fail("read fails\n");
    if (step == 0) reader.input_ended = true;
    reader.filled += static_cast<std::size_t>(step);
  }
  const std::size_t got = reader.filled < count ? static_cast<std::size_t>(reader.filled) : count;
  std::memcpy(into, reader.ring, got);
  return got;
}

void read_decoded(frame_reader& reader, ring_source* source) {
  reader.consumed = reader.filled = 0;
  reader.input_ended = false;
  reader.regular_file = false;
  reader.source = source;
}

std::uint64_t frames_ready(const frame_reader& reader) {
  const std::uint64_t ready = (reader.filled - reader.consumed) / FRAME_BYTES;
  const std::uint64_t allowed =
      reader.bytes_left == NO_BYTE_LIMIT ? ready : reader.bytes_left / FRAME_BYTES;
  return ready < allowed ? ready : allowed;
}

void take_ready_frames(frame_reader& reader, std::uint64_t count) {
  reader.frame_offset = reader.consumed + (count - 1) * FRAME_BYTES;
  reader.frame = ring_at(reader, reader.frame_offset);
  reader.consumed += count * FRAME_BYTES;
  if (reader.bytes_left != NO_BYTE_LIMIT) reader.bytes_left -= count * FRAME_BYTES;
  reader.frames_read += count;
}

bool read_frame(frame_reader& reader) {
  if (reader.bytes_left < FRAME_BYTES) return false;
  // A remainder shorter than a frame at the end is dropped.
  if (reader.filled - reader.consumed < FRAME_BYTES && !have_ready(reader, FRAME_BYTES))
    return false;
  reader.frame = ring_at(reader, reader.consumed);
  reader.frame_offset = reader.consumed;
  reader.consumed += FRAME_BYTES;
  if (reader.bytes_left != NO_BYTE_LIMIT) reader.bytes_left -= FRAME_BYTES;
  ++reader.frames_read;
  return true;
}

bool is_silent_frame(const unsigned char* frame) {
  // Audio almost never starts a frame with a zero byte, so most frames are
  // decided by the first byte without touching the rest.
  return frame[0] == 0 && std::memcmp(frame, ZERO_FRAME, FRAME_BYTES) == 0;
}

// Whether every sample of `group` samples from `at` lies within the
// threshold: sample + threshold falls in 0..span exactly then. Written
// without a branch per sample, so the compiler can take the group at once.
template <bool big_endian>
static bool group_quiet(const unsigned char* at, std::size_t group, int threshold,
                        unsigned span) {
  unsigned outside = 0;
  for (std::size_t i = 0; i < group; ++i) {
    const unsigned low = at[2 * i + (big_endian ? 1 : 0)];
    const unsigned high = at[2 * i + (big_endian ? 0 : 1)];
    const int sample = static_cast<std::int16_t>(low | high << 8);
    outside |= static_cast<unsigned>(sample + threshold) > span;
  }
  return outside == 0;
}

// Samples taken at once: a frame of quiet audio is turned away at its
// first loud group, not read to its end.
constexpr std::size_t SAMPLE_GROUP = 24;
static_assert(SAMPLES_PER_FRAME % SAMPLE_GROUP == 0, "groups must fill a frame");

template <bool big_endian>
static bool all_quiet(const unsigned char* frame, int threshold, unsigned span) {
  // The first sample turns most audio away.
  if (!group_quiet<big_endian>(frame, 1, threshold, span)) return false;
  for (std::size_t i = 0; i < SAMPLES_PER_FRAME; i += SAMPLE_GROUP)
    if (!group_quiet<big_endian>(frame + 2 * i, SAMPLE_GROUP, threshold, span)) return false;
  return true;
}

bool is_quiet_frame(const unsigned char* frame, int threshold, bool big_endian) {
  if (threshold == 0) return is_silent_frame(frame);
  // The top threshold means every frame: -32768 is no louder a sample
  // than 32767, however the range is written.
  if (threshold >= 32767) return true;
  const unsigned span = 2u * static_cast<unsigned>(threshold);
  return big_endian ? all_quiet<true>(frame, threshold, span)
                    : all_quiet<false>(frame, threshold, span);
}
