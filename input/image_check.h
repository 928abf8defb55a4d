// The check of a whole image's audio (its CRCs, length and MD5): one
// decode from the start, or consecutive chunks decoded at once by several
// decoders and summed in order, kept a while for the FLAC jobs to copy
// from so that the image is decoded once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/workers.h"
#include "input/encoded_input.h"

using image_opener_fn = std::function<std::unique_ptr<audio_decoder>(bool own_md5)>;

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

// The chunks on their way from the decoders to the sum, and kept for the
// jobs after it.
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

// One decode from the first sample to the end, which checks the CRCs and
// the length, summed against the MD5 when the image stores one; a fault
// ends the run with the message it gives. The sum runs on a thread of its
// own where one can start.
void check_from_start(const image_opener_fn& opener, worker_pool& workers);

// The check in chunks, by up to `decoders` threads of `workers`; false
// when it can't tell the image whole, and a decode from the start must: a
// chunk met a fault (the first fault in the stream gives the message), or
// the sum does not match.
bool check_in_chunks(chunk_queue& queue, const image_opener_fn& opener, int decoders,
                     worker_pool& workers);

// Copies `count` bytes of the image's audio from byte `at` out of the
// kept chunks, waiting for those the check will soon reach; false when
// the caller must decode them itself.
bool copy_from_chunks(chunk_queue& queue, std::uint64_t at, unsigned char* into,
                      std::size_t count);
