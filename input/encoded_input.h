// Disc images stored as FLAC or WavPack: the probe at the start of the
// input, the decoder that then fills the frame reader's ring with the
// image's audio as little-endian PCM, and what the image says of itself
// (its tags and the cue sheet inside it). Formats that are not read are
// refused here, before any file is made.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/encoded_bytes.h"
#include "input/format_probe.h"
#include "input/frames.h"

// A cue sheet's positions as a FLAC CUESHEET block gives them, in frames.
struct embedded_track {
  int number = 0;
  std::uint64_t start = 0;   // INDEX 01
  std::uint64_t pregap = 0;  // INDEX 00, or `start`
  std::string isrc;
  bool pre_emphasis = false;  // the track's pre-emphasis flag
};

// What an image says of itself.
struct image_facts {
  std::uint64_t total_samples = 0;  // 0: not known
  // Its tags, names in upper case, values in UTF-8.
  std::map<std::string, std::string> tags;
  std::string cue_text;  // a CUESHEET tag (FLAC) or Cuesheet tag (WavPack)
  std::vector<embedded_track> cue_block;  // FLAC's CUESHEET block, if any
  std::string catalog;                    // its media catalog number
};

// An image's decoder, which fills the frame reader's ring itself: the
// reader asks it for each block of audio in the ring's own memory.
class audio_decoder : public ring_source {
 public:
  // Up to `count` bytes of 16-bit stereo PCM, little-endian; fewer only at
  // the end, once the stream's own checks (length, MD5) have passed. Ends
  // the run with a message naming the input and the fault otherwise.
  std::size_t decode(unsigned char* into, std::size_t count) override = 0;
  // Goes to sample pair `sample`; only on a regular file. The MD5 is not
  // checked after a seek. Ends the run on a fault.
  virtual void seek(std::uint64_t sample) = 0;
  // The MD5 the image stores, once the whole image is decoded; false when
  // it stores none.
  virtual bool stored_md5(unsigned char digest[16]) = 0;
  // Ends the run as an image whose audio does not match its MD5 does.
  [[noreturn]] virtual void refuse_md5() const = 0;
  // True when the stream's blocks, read by their headers alone, follow
  // one another in the file without a gap, a repeat or one out of place,
  // and hold as many samples as the stream states: then a seek lands
  // where a decode from the start would be, and decoding on from each
  // seek meets every other fault. False when that can't be told. Moves
  // the read position: for a decoder opened to ask it.
  virtual bool blocks_in_sequence() { return false; }
  input_format format = input_format::plain;
  image_facts facts;
  // Called before a fault ends the run, when set: a job's decoder waits
  // there for the whole image's check, so that a fault is reported as
  // the sequential decode (and the dry run) reports it.
  std::function<void()> before_fault;
  // Called, when set, as decode gives fewer bytes than asked: the stream
  // has ended and its checks have passed.
  std::function<void()> after_end;

 protected:
  // False when the caller sums the audio itself (on a thread of its own)
  // and checks it against stored_md5.
  bool own_md5 = true;
};

// How an image is opened, beside its bytes, its name in messages and
// whether the decoder sums the audio itself.
struct image_opening {
  // A first opening: the bytes the probe read from the start.
  const unsigned char* start = nullptr;
  std::size_t start_count = 0;
  // The image's path when files of its own may lie beside it (a regular
  // file read from its start); empty otherwise.
  std::string beside;
  // A further opening, for a job: the image's first decoder.
  const audio_decoder* first = nullptr;
};

// A format's opener: refuses what is not CD audio, before any file is
// made. `own_md5` false leaves the MD5 to the caller.
using image_opener_of_format = std::unique_ptr<audio_decoder> (*)(
    encoded_bytes bytes, const std::string& name, bool own_md5, const image_opening& how);

// Looks at the start of the reader's input. An image of a format that is
// read (see input_formats.h) is opened, checked to be CD audio and given to the reader as its source
// (the decoder comes back); raw audio and WAVE files are left to be read
// as they stand (null comes back); any other format is refused. `name` is
// the input as messages name it; `raw_mode` picks the conversion command
// that a refusal suggests.
std::unique_ptr<audio_decoder> open_encoded_input(frame_reader& reader, off_t start_offset,
                                                  std::uint64_t file_length,
                                                  const std::string& name, bool raw_mode);

// Another decoder of the same image, for a job that reads its own part of
// it: a regular file only.
// `own_md5` false: the caller checks the MD5 (see audio_decoder::own_md5).
std::unique_ptr<audio_decoder> reopen_encoded_input(const audio_decoder& first, int fd,
                                                    off_t start_offset,
                                                    std::uint64_t file_length,
                                                    const std::string& name, bool own_md5);

// "mono, 48000 Hz, 16-bit": what a not_cd_audio message says of the audio.
std::string describe_audio(unsigned channels, unsigned rate, unsigned bits);
