// The driver's side of FLAC and WavPack images: opening one in place of
// the raw or WAVE input, and what the run needs to know of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/settings.h"
#include "output/flac_file.h"
#include "split/cue_input.h"
#include "split/encoded_input.h"
#include "split/frames.h"
#include "split/workers.h"

// Probes the input (in every mode) and opens an image, which the reader
// decodes from now on; null when the input is raw audio or a WAVE file.
// Refuses formats that are not read, images that are not CD audio, and a
// byte order asked for an image, whose samples have one of their own.
// `name` is the input as messages name it.
std::unique_ptr<audio_decoder> open_image(frame_reader& reader, off_t start_offset,
                                          const struct stat& input, const run_settings& settings,
                                          const std::string& name);

// Opens the image again, for a job that decodes its own part of it.
std::function<std::unique_ptr<audio_decoder>(bool own_md5)> image_opener(const audio_decoder& decoder, int fd,
                                                             off_t start_offset,
                                                             const struct stat& input,
                                                             const std::string& name);

// --embedded-cue: the sheet inside the image (null: the input is none)
// into `sheet`. Refuses an input without one, or one that is not
// understood, as a sheet file's faults are refused.
void read_image_sheet(const audio_decoder* decoder, const std::string& name, cue_input& sheet);

// The image's own tags (ALBUM, ARTIST, ...) where the sheet gives none.
void add_image_tags(const audio_decoder& decoder, flac_tags& tags);

// FLAC files from an image in a regular file, encoded at once. A cut at a
// sheet needs no pass over the audio to plan the files: past what the
// reader has decoded already (the frames before track 1, which tell a
// hidden track), the plan reads zeros up to the image's length, while a
// few threads decode the whole image in chunks to check it (CRCs, length,
// MD5) as the encoders run; `jobs` (the encoders) sets how many. A silence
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
  // Waits for the check to pass (a fault ends the run in it).
  std::function<void()> check_waiter();
  // Waits for the check; ends the run if it fails.
  void finish();

 private:
  struct shared;
  static void check_whole_image(shared* state);
  static std::size_t pass_over_image(void* state, unsigned char* into, std::size_t count);
  std::unique_ptr<shared> state_;
};

// The image's whole frames, as STREAMINFO or the WavPack header gives its
// length; UINT64_MAX when it does not say.
std::uint64_t decoded_frames(const audio_decoder& decoder);
