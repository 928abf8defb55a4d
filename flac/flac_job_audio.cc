#include "flac/flac_job_audio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/cause.h"
#include "base/cd_audio.h"
#include "base/failure.h"
#include "input/frames.h"
#include "output/deemphasis.h"

namespace {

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

}  // namespace

std::vector<audio_run> runs_of(const flac_job& job, const flac_batch& batch) {
  std::vector<audio_run> runs = {{job.first_frame, job.frames, false}};
  for (const auto& [first, count] : job.joined) runs.push_back({first, count, false});
  runs.push_back({0, static_cast<std::uint64_t>(batch.silence_frames), true});
  return runs;
}

std::uint64_t bytes_of(const std::vector<audio_run>& runs) {
  std::uint64_t bytes = 0;
  for (const audio_run& run : runs) bytes += run.frames * FRAME_BYTES;
  return bytes;
}

void read_audio(const std::vector<audio_run>& runs, const flac_batch& batch,
                std::uint64_t offset, std::size_t count, unsigned char* into) {
  for (const audio_run& run : runs) {
    const std::uint64_t length = run.frames * FRAME_BYTES;
    if (count == 0) break;
    if (offset >= length) {
      offset -= length;
      continue;
    }
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, length - offset));
    const std::uint64_t at = run.first_frame * FRAME_BYTES + offset;
    if (run.silence) {
      std::memset(into, 0, step);
    } else if (batch.read_image) {
      // An image that gives less than the planning pass found has changed.
      if (batch.read_image(at, into, step) != step) fail("read fails\n");
    } else {
      read_at(batch.input_fd, into, step, batch.audio_start + static_cast<off_t>(at));
    }
    if (batch.big_endian && !run.silence) swap_sample_bytes(into, into, step);
    into += step;
    count -= step;
    offset = 0;
  }
}

std::uint64_t deemphasise_read(const std::vector<audio_run>& runs, const flac_batch& batch,
                               const job_deemphasis& filter, std::uint64_t offset,
                               unsigned char* pcm, std::size_t count, std::uint64_t input_bytes) {
  if (!filter.on || offset >= input_bytes) return 0;
  const std::size_t input =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, input_bytes - offset));
  const std::uint64_t at = offset / 4;
  std::vector<unsigned char> lead(static_cast<std::size_t>(deemphasis_lead_in(at)) * 4);
  read_audio(runs, batch, offset - lead.size(), lead.size(), lead.data());
  return deemphasise_piece(filter.number, batch.deemphasis_dither, at, lead.data(), pcm,
                           input / 4);
}

std::uint64_t fingerprint_of(const std::vector<unsigned char>& audio) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  std::size_t at = 0;
  for (; at + 8 <= audio.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, audio.data() + at, 8);
    hash = (hash ^ word) * 0x100000001b3u;
  }
  for (; at < audio.size(); ++at) hash = (hash ^ audio[at]) * 0x100000001b3u;
  return hash;
}
