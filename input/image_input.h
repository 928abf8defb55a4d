// An image's check beside the FLAC encoders: its whole audio is decoded
// in chunks and checked against what the image says of itself, and the
// encoders copy their audio from those chunks as they come, or decode it
// again by position where the chunks are gone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "input/encoded_input.h"
#include "input/frames.h"
#include "base/workers.h"

// FLAC files from an image in a regular file, encoded at once. A cut at a
// sheet needs no pass over the audio to plan the files: past what the
// reader has decoded already (the frames before track 1, which tell a
// hidden track), the plan reads zeros up to the image's length, while a
// few threads decode the whole image in chunks to check it (CRCs, length,
// MD5) as the encoders run, which copy their audio from those chunks;
// `jobs` (the encoders) sets how many. A silence
// run plans on the decoded audio, which checks it. The check's threads
// are workers of the run's pool.
class image_batch {
 public:
  image_batch(frame_reader& reader, audio_decoder& decoder, bool sheet_layout,
              std::function<std::unique_ptr<audio_decoder>(bool own_md5)> opener, int jobs,
              worker_pool& workers);
  ~image_batch();
  image_batch(const image_batch&) = delete;
  image_batch& operator=(const image_batch&) = delete;
  // Decoders for the jobs; their faults wait for the whole image's check.
  std::function<std::unique_ptr<audio_decoder>()> job_opener();
  // True while the check decodes the image in chunks that the jobs may
  // copy from, so that it is decoded once: they then read it in order.
  bool shares_decoded() const;
  // Copies `count` bytes of the image's audio from byte `at` out of the
  // check's chunks, each decoded whole (its CRCs checked) and summed,
  // waiting for those the check will soon reach; false when the caller
  // must decode them itself (the check let them go, met a fault before
  // them, is far from them or has ended).
  bool read_decoded(std::uint64_t at, unsigned char* into, std::size_t count);
  // Waits for the check to pass (a fault ends the run in it).
  std::function<void()> check_waiter();
  // Waits for the check; ends the run if it fails.
  void finish();

 private:
  struct shared;
  static void check_whole_image(shared* state);
  std::unique_ptr<shared> state_;
};

