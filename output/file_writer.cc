#include "output/file_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/failure.h"

namespace {

// One write of `count` bytes, whole or a failure.
bool write_all(int fd, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t done = write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<std::size_t>(done);
  }
  return true;
}

// The pending input bytes go into the block, which then holds them.
void stage_pending(file_writer& out) {
  const std::size_t room = out.source->block_bytes - out.in_block;
  const std::size_t step = out.pending < room ? out.pending : room;
  std::memcpy(out.block + out.in_block, ring_at(*out.source, out.pending_from), step);
  out.in_block += step;
  out.pending_from += step;
  out.pending -= step;
  if (out.in_block == out.source->block_bytes) {
    if (!write_all(out.fd, out.block, out.source->block_bytes)) fail_write();
    out.in_block = 0;
  }
}

}  // namespace

void write_input_bytes(file_writer& out, std::uint64_t offset, std::size_t count) {
  if (out.pending != 0 && out.pending_from + out.pending != offset) {
    while (out.pending != 0) stage_pending(out);
  }
  if (out.pending == 0) out.pending_from = offset;
  out.pending += count;
  // Behind bytes in the block, the input's bytes join them there; on their
  // own, whole blocks go out from the ring as they are.
  while (out.in_block != 0 && out.pending != 0) stage_pending(out);
  while (out.pending >= out.source->block_bytes) {
    if (!write_all(out.fd, ring_at(*out.source, out.pending_from), out.source->block_bytes))
      fail_write();
    out.pending_from += out.source->block_bytes;
    out.pending -= out.source->block_bytes;
  }
}

void write_other_bytes(file_writer& out, const unsigned char* bytes, std::size_t count) {
  while (out.pending != 0) stage_pending(out);
  while (count > 0) {
    const std::size_t room = out.source->block_bytes - out.in_block;
    const std::size_t step = count < room ? count : room;
    std::memcpy(out.block + out.in_block, bytes, step);
    out.in_block += step;
    bytes += step;
    count -= step;
    if (out.in_block == out.source->block_bytes) {
      if (!write_all(out.fd, out.block, out.source->block_bytes)) fail_write();
      out.in_block = 0;
    }
  }
}

// A block about to land at `offset` takes the place of the bytes one ring
// before it: pending bytes among them go into the block first.
static void keep_pending(void* watcher, std::uint64_t offset) {
  file_writer& out = *static_cast<file_writer*>(watcher);
  const frame_reader& ring = *out.source;
  if (out.pending != 0 && out.pending_from + ring.ring_bytes < offset + ring.block_bytes)
    while (out.pending != 0) stage_pending(out);
}

void watch_reader(frame_reader& reader, file_writer* out) {
  reader.before_refill = out != nullptr ? keep_pending : nullptr;
  reader.refill_watcher = out;
}

bool flush_writer(file_writer& out) {
  // Bytes behind the block's join it; it is written out when it fills.
  while (out.pending != 0 && out.in_block != 0) stage_pending(out);
  if (out.in_block != 0 && !write_all(out.fd, out.block, out.in_block)) return false;
  out.in_block = 0;
  if (out.pending != 0 && !write_all(out.fd, ring_at(*out.source, out.pending_from), out.pending))
    return false;
  out.pending = 0;
  return true;
}
